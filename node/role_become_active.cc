// Becoming active: reserve the shared disks, inspect md0 (normally assembled
// with the UUIDs on the boot flash; a factory-produced md0 by auto-detection),
// make sure this node is one of the pair md0 belongs to, leave the markers on
// md0 and ask the boot scripts to restart this node as active.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "core/conf_file.h"
#include "core/kv_file.h"
#include "core/serial_number.h"
#include "messaging/link_key.h"
#include "node/disk_reserve.h"
#include "node/heartbeat.h"
#include "node/role_steps.h"
#include "node/role_transition.h"
#include "node/version_readers.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

using namespace dyo::role;

constexpr int kSerialSize = 36;

bool Exists(const char* abs_path) { return KLIBCFileExist(dyo::RootPath(abs_path).c_str()) == 1; }

// Removes the take-over marker from md0 (mounted) and unmounts md0.
void CommonCleanUp() {
  DYOCleanFailOverInfo(kMountMd0, kTakeOverMarker);
  TryToUmountMD0();
}

// Mounts an md0 whose UUIDs are not on the boot flash: every array is
// auto-detected, and md0 carries its UUIDs in its factory file, which becomes
// the hand-over file of the boot scripts. On failure md0 is cleaned up and
// unmounted again.
bool FactoryTryToMountMD0() {
  bool mounted = false;
  if (!RunTool({kMdadm, "--auto-detect"})) {
    DYO_ERR("Failed to execute command: '/sbin/mdadm --auto-detect'");
  } else if (!MakeMountPoint(kMountMd0)) {
    DYO_ERR("Failed to create folder '%s'", kMountMd0);
  } else if (!RunTool({kMount, kMd0, kMountMd0})) {
    DYO_ERR("Failed to execute command: '/bin/mount %s %s'", kMd0, kMountMd0);
  } else {
    mounted = true;
  }
  bool prepared = false;
  if (mounted && Exists(kMd0FactoryUuid)) {
    // The real copy tool works on the machine's own paths.
    prepared = RunTool({kCp, dyo::RootPath(kMd0FactoryUuid), dyo::RootPath(kMdUuidHandOver)});
    if (!prepared) DYO_ERR("Failed to prepare md uuid");
  }
  StopMD(kMd1);
  if (prepared) {
    SetFactoryProduced(true);
    return true;
  }
  CommonCleanUp();
  return false;
}

// md0's copy of ha.conf: the old location only when it alone exists.
const char* Md0HaConf() { return Exists(kMd0OldHaConf) && !Exists(kMd0HaConf) ? kMd0OldHaConf : kMd0HaConf; }

// Whether this node is one of the two partners md0's ha.conf names. A node
// that finds md0 belonging to two other nodes leaves the third-host marker.
bool IsLocalHAPartner(const std::string& conf) {
  if (KLIBCFileExist(conf.c_str()) != 1) {
    DYO_ERR("HA conf doesn't exist (%s)", conf.c_str());
    return false;
  }
  char sn[kSerialSize] = {};
  if (DYOGetOriginalSerialNumber(sn, sizeof sn) != 0 || sn[0] == '\0') {
    DYO_ERR("Failed to get serial");
    return false;
  }
  char sn0[kSerialSize] = {}, sn1[kSerialSize] = {};
  if (KLIBCFileGetKeyValue(conf.c_str(), "sn0", sn0, sizeof sn0, 0) < 0 ||
      KLIBCFileGetKeyValue(conf.c_str(), "sn1", sn1, sizeof sn1, 0) < 0) {
    DYO_ERR("Failed to get sn from ha conf");
  }
  const std::string local(sn);
  if (local == sn0 || local == sn1) return true;
  if (sn0[0] != '\0' && sn1[0] != '\0' && KLIBCFileTouch(dyo::RootPath(kThirdHostMarker).c_str()) != 0) {
    DYO_ERR("Failed to touch '%s'", kThirdHostMarker);
  }
  return false;
}

// The first start of a pair on its system volume: md0 holds no configuration
// and no key yet, and the installed node carries its own onto it. A
// configuration or key already on md0 is never replaced.
void CarryPairOntoMd0() {
  const std::string conf = dyo::RootPath(kMd0WritableHaConf);
  const std::string own_conf = dyo::RootPath(dyo::conf::kHaConfPath);
  if (!Exists(kMd0HaConf) && !Exists(kMd0OldHaConf) && KLIBCFileExist(own_conf.c_str()) == 1) {
    DYO_NOTICE("md0 has no pair configuration yet: this node's goes there");
    std::error_code ec;
    std::filesystem::copy_file(own_conf, conf, ec);
    if (ec) DYO_ERR("Failed to copy the pair configuration onto md0: %s", ec.message().c_str());
  }
}

// The same for the key, once md0 is known to belong to this node's pair.
void CarryKeyOntoMd0() {
  const std::string key = dyo::RootPath(std::string(kMountMd0) + dyo::link::kLinkKeyFile);
  if (access(key.c_str(), F_OK) == 0) return;
  if (const auto own = dyo::link::NodeLinkKeys()) {
    DYO_NOTICE("md0 has no pair key yet: this node's goes there");
    dyo::link::StoreLinkKeyFile(key, *own);
  }
}

// Records this node's flash version on md0.
bool StoreFlashVersion() {
  char version[64] = {};
  if (DYOGetFlashVersion(version, sizeof version) != 0) {
    DYO_ERR("Failed to get flash version(%s)", version);
    return false;
  }
  const std::string file = dyo::RootPath(kMd0FlashVersion);
  if (KLIBCFileSetKeyValue(file.c_str(), "flash_version", version, kValueFormat) != 1) {
    DYO_ERR("Failed to set flash version(%s)", version);
    return false;
  }
  return true;
}

// After a promotion that was not served md0 is no longer mounted: it is
// mounted once more, the way it was found, to take the take-over marker off
// it, so the node that does become active later sees no false take-over.
void RemoveTakeOverMarkerFromMd0(bool factory) {
  const bool mounted = factory ? FactoryTryToMountMD0() : TryToMountMD0() == 0;
  if (!mounted) {
    DYO_ERR("Failed to mount md0 to remove '%s'", kTakeOverMarker);
    return;
  }
  CommonCleanUp();
}

}  // namespace

extern "C" int DYOBecomeActive(int wakePartner, int markTakeOver) {
  if (DYODisableCheckStageUIAndWait() < 0) DYO_ERR("Failed to disable passive UI");

  DYO_ERR("Start to reserve all disks");
  if (DYOScsiReserveAllDisk() < 1) {
    DYO_ERR("Failed to reserve all disks");
    return -1;
  }
  bool factory = false;
  if (TryToMountMD0() != 0) {
    DYO_ERR("Failed to try to mount md0");
    if (!FactoryTryToMountMD0()) return 1;
    factory = true;
  }

  CarryPairOntoMd0();
  const std::string conf = dyo::RootPath(Md0HaConf());
  if (!FactoryProduced() && !IsLocalHAPartner(conf)) {
    DYO_ERR("This node is not a partner of HA");
    CommonCleanUp();
    return 1;
  }
  CarryKeyOntoMd0();

  DYO_ERR("Boot to be active");
  if (wakePartner != 0 && WakeUpRemote(conf.c_str()) != 0) DYO_ERR("Failed to wake up partner");
  if (markTakeOver != 0 && DYOSetFailOverInfo(kMountMd0, kTakeOverMarker) != 0) {
    DYO_ERR("Failed to set fail-over information");
  }
  if (!StoreFlashVersion()) {
    CommonCleanUp();
    return -1;
  }

  TryToUmountMD0();
  DYOPromote();
  DYO_ERR("Failed to promote");
  if (markTakeOver != 0) RemoveTakeOverMarkerFromMd0(factory);
  return -1;
}
