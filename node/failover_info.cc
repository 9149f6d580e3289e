// The move markers on the system array root.
#include <unistd.h>

#include <string>

#include "node/role_transition.h"
#include "platform/log.h"
#include "platform/paths.h"

extern "C" int DYOCleanFailOverInfo(const char* dir, const char* name) {
  if (dir == nullptr || name == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  std::string path = std::string(dir) + "/" + name;
  if (path.size() > 127) path.resize(127);
  unlink(dyo::RootPath(path).c_str());
  return 0;
}
