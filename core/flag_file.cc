/*
 * Creates, checks and removes flag files by machine path, each call mapping the path through
 * RootPath first. CreateFresh removes whatever stands at the path, then creates the file
 * exclusively, so a file that reappears in between makes it fail instead of being reused.
 */
#include "core/flag_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/kv_file.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace dyo::flag {

int Touch(const char* abs_path) { return KLIBCFileTouch(RootPath(abs_path).c_str()) == 0 ? 0 : -1; }

int CreateFresh(const char* abs_path) {
  if (Remove(abs_path) != 0) return -1;
  const std::string path = RootPath(abs_path);
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  return fd.valid() ? 0 : -1;
}

bool Exists(const char* abs_path) { return KLIBCFileExist(RootPath(abs_path).c_str()) != 0; }

int Remove(const char* abs_path) {
  const std::string path = RootPath(abs_path);
  // A missing file counts as removed, so removing a flag twice still returns 0.
  return (unlink(path.c_str()) == 0 || errno == ENOENT) ? 0 : -1;
}

}  // namespace dyo::flag
