// The move markers (take-over, fail-over, switch-over): key
// "promote_host_sn" = the serial of the node that moves to active.
#include <unistd.h>

#include <string>

#include "core/kv_file.h"
#include "core/serial_number.h"
#include "node/role_transition.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

constexpr size_t kMaxMarkerPath = 127;

}  // namespace

extern "C" int DYOSetFailOverInfo(const char* dir, const char* name) {
  if (dir == nullptr || name == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  char sn[36] = {};
  if (DYOGetOriginalSerialNumber(sn, sizeof sn) != 0) {
    DYO_ERR("Failed to get local sn");
    return -1;
  }
  const std::string path = std::string(dir) + "/" + name;
  // A shortened path would put the marker somewhere else.
  if (path.size() > kMaxMarkerPath) {
    DYO_ERR("Error parameter");
    return -1;
  }
  if (KLIBCFileSetKeyValue(dyo::RootPath(path).c_str(), "promote_host_sn", sn, "%s=\"%s\"\n") != 1) {
    DYO_ERR("Failed to set local sn to '%s/%s'", dir, name);
    return -1;
  }
  return 0;
}

extern "C" int DYOCleanFailOverInfo(const char* dir, const char* name) {
  if (dir == nullptr || name == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  std::string path = std::string(dir) + "/" + name;
  if (path.size() > kMaxMarkerPath) path.resize(kMaxMarkerPath);
  unlink(dyo::RootPath(path).c_str());
  return 0;
}
