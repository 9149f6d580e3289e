// The md0 and md1 UUIDs kept on the boot flash's partition 3, in the file
// "md_uuid" with the keys "md0" and "md1". The partition is mounted for one
// read or write only, under its lock, and unmounted again on every path.
#include "node/md_uuid.h"

#include <cstring>
#include <functional>
#include <string>

#include "core/kv_file.h"
#include "node/kivoboot3.h"
#include "node/role_steps.h"
#include "platform/log.h"

namespace {

constexpr char kUuidFile[] = "md_uuid";

// Mounts the partition, runs `step` on the UUID file and unmounts again.
int WithUuidFile(const std::function<bool(const std::string& file)>& step) {
  return dyo::kivoboot3::WithPartition([&](const std::string& dir) { return step(dir + "/" + kUuidFile); })
             ? 0
             : -1;
}

bool ReadUuid(const std::string& file, const char* key, char* out, int size) {
  // Present and not empty: the length plus one is above 1.
  if (KLIBCFileGetKeyValue(file.c_str(), key, out, size, 0) > 1) return true;
  out[0] = '\0';
  return false;
}

}  // namespace

extern "C" int KIVODYOSetMDUUIDToSATADOM(const char* md0Uuid, const char* md1Uuid) {
  if (md0Uuid == nullptr || md1Uuid == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  return WithUuidFile([&](const std::string& file) {
    if (KLIBCFileSetKeyValue(file.c_str(), "md0", md0Uuid, dyo::role::kValueFormat) < 0) {
      DYO_ERR("Failed to set md0 uuid to SATADOM");
      return false;
    }
    if (KLIBCFileSetKeyValue(file.c_str(), "md1", md1Uuid, dyo::role::kValueFormat) < 0) {
      DYO_ERR("Failed to set md1 uuid to SATADOM");
      return false;
    }
    return true;
  });
}

extern "C" int KIVODYOGetMDUUIDFromSATADOM(char* md0Uuid, int size0, char* md1Uuid, int size1) {
  if (md0Uuid == nullptr || md1Uuid == nullptr || size0 <= 0 || size1 <= 0) {
    DYO_ERR("Error parameter");
    return -1;
  }
  return WithUuidFile([&](const std::string& file) {
    if (!ReadUuid(file, "md0", md0Uuid, size0)) {
      DYO_ERR("Failed to get md0 uuid from SATADOM");
      return false;
    }
    if (!ReadUuid(file, "md1", md1Uuid, size1)) {
      DYO_ERR("Failed to get md1 uuid from SATADOM");
      return false;
    }
    return true;
  });
}
