// The md0 and md1 UUIDs kept on the boot flash's partition 3. The partition
// is mounted at "/tmp/kivoboot3" for one read or write only, with the
// kernel's install flag raised around the mount command, and unmounted again
// on every path.
#include "node/md_uuid.h"

#include <cstring>
#include <filesystem>
#include <string>

#include "core/kv_file.h"
#include "node/kivoboot3.h"
#include "node/role_steps.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

constexpr char kBootMount[] = "/tmp/kivoboot3";
constexpr char kUuidFile[] = "/tmp/kivoboot3/md_uuid";

// Mounts the partition, runs `step` on the UUID file and unmounts again.
template <typename Step>
int WithBootPartition(Step step) {
  if (DYOMountKivoboot3(kBootMount) != 0) {
    DYO_ERR("Failed to mount boot partition");
    return -1;
  }
  const int result = step(dyo::RootPath(kUuidFile)) ? 0 : -1;
  if (DYOUmountKivoboot3(kBootMount) != 0) DYO_ERR("Failed to unmount boot partition");
  return result;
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
  return WithBootPartition([&](const std::string& file) {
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
  return WithBootPartition([&](const std::string& file) {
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
