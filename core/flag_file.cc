#include "core/flag_file.h"

#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/kv_file.h"
#include "platform/paths.h"

namespace dyo::flag {

int Touch(const char* abs_path) { return KLIBCFileTouch(RootPath(abs_path).c_str()) == 0 ? 0 : -1; }

bool Exists(const char* abs_path) { return KLIBCFileExist(RootPath(abs_path).c_str()) != 0; }

int Remove(const char* abs_path) {
  const std::string path = RootPath(abs_path);
  return (unlink(path.c_str()) == 0 || errno == ENOENT) ? 0 : -1;
}

}  // namespace dyo::flag
