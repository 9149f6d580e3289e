// The firmware-upgrade bracket. Systems of version 6.0 and later serialise
// upgrades with the firmware-upgrade lock and mark them with a flag that the
// expander-heartbeat monitor honours; older systems stop or restart their
// manager instead. In the compatibility environment (/dual_glibc) the
// cluster's own tool does the work inside the chroot.
#include "core/bios_upgrade.h"

#include <string>
#include <vector>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/flag_file.h"
#include "core/kv_file.h"
#include "core/mgr_client.h"
#include "core/status_queries.h"
#include "platform/exec.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

constexpr const char* kUpgradeFlag = "/tmp/dyo/bios_upgrade";
constexpr const char* kCompatRoot = "/dual_glibc";
constexpr const char* kClusterTool = "/usr/kivo/kivodyo/bin/kivodyo";
constexpr const char* kManager = "/usr/kivo/kivodyo/bin/kivo_dyo_mgr_daemon";
constexpr const char* kHeartbeatTimeout = "600";
// Versions above this one (6.0 and later) take the locked, flagged path.
constexpr int kLastOldVersion = 599;

bool InCompatEnvironment() { return KLIBCFileCheckDir(dyo::RootPath(kCompatRoot).c_str()) != 0; }

// `command` run inside the compatibility environment.
std::vector<std::string> InChroot(std::vector<std::string> command) {
  command.insert(command.begin(), {"/usr/sbin/chroot", dyo::RootPath(kCompatRoot)});
  return command;
}

// The checks both ends share; the system version on success.
bool Preconditions(FILE** lock, int* version) {
  if (lock == nullptr) {
    DYO_ERR("Error parameter");
    return false;
  }
  if (!KLIBCSupportDualhead()) {
    DYO_ERR("This model is not dual head");
    return false;
  }
  if (GetSysVersion(version) != 0) {
    DYO_ERR("Failed to get system version");
    return false;
  }
  return true;
}

int CompatStart(int version) {
  if (version > kLastOldVersion) {
    if (dyo::Exec(InChroot({kClusterTool, "--bios-upgrade-start"})) != 0) {
      DYO_ERR("Failed to do bios upgrade start procedure");
      return -1;
    }
    return 0;
  }
  if (dyo::Exec({"/usr/bin/killall", "kivo_dyo_mgr_daemon"}) != 0 ||
      dyo::Exec({"/usr/bin/killall", "kivo_dyo_comm_to_remote_daemon"}) != 0) {
    DYO_ERR("Failed to stop ha mgr");
    return -1;
  }
  if (dyo::Exec(InChroot({kClusterTool, "--set_all_expander_HB_timer", kHeartbeatTimeout})) != 0) {
    DYO_ERR("Failed to prolong expander HB timeout to %s", kHeartbeatTimeout);
    return -1;
  }
  return 0;
}

int CompatEnd(int version) {
  if (version > kLastOldVersion) {
    if (dyo::Exec(InChroot({kClusterTool, "--bios-upgrade-end"})) != 0) {
      DYO_ERR("Failed to do bios upgrade end procedure");
      return -1;
    }
    return 0;
  }
  // The manager runs until it is stopped: start it without waiting for it.
  if (dyo::ExecDetached(InChroot({kManager, "junior_stage"})) != 0) {
    DYO_ERR("Failed to start ha mgr");
    return -1;
  }
  return 0;
}

int End(FILE** lock) {
  int version = 0;
  if (!Preconditions(lock, &version)) return -1;
  if (InCompatEnvironment()) return CompatEnd(version);
  if (version <= kLastOldVersion && DYOGetLocalRole() == DYO_ROLE_ACTIVE) {
    DYO_ERR("Local role is active, should not be here");
    return -1;
  }
  return DYOBiosUpgradeEnd();
}

}  // namespace

extern "C" {

int DYOIsUpgradingBios(void) { return dyo::flag::Exists(kUpgradeFlag) ? 1 : 0; }

int DYOBiosUpgradeStart(void) {
  if (dyo::flag::CreateFresh(kUpgradeFlag) != 0) {
    DYO_ERR("Failed to create bios upgrade flag");
    return -1;
  }
  if (dyo::Exec({kClusterTool, "--set_all_expander_HB_timer", kHeartbeatTimeout}) != 0) {
    DYO_ERR("Failed to prolong expander HB");
    // No upgrade follows a failed start: the heartbeat monitor must not go on
    // treating the node as flashing.
    dyo::flag::Remove(kUpgradeFlag);
    return -1;
  }
  return 0;
}

int DYOBiosUpgradeEnd(void) {
  if (dyo::flag::Remove(kUpgradeFlag) != 0) {
    DYO_ERR("Failed to do bios upgrade end procedure");
    return -1;
  }
  return 0;
}

int KIVODYOBiosUpgradeStart(FILE** lock) {
  int version = 0;
  if (!Preconditions(lock, &version)) return -1;
  if (InCompatEnvironment()) return CompatStart(version);
  if (version <= kLastOldVersion) {
    if (DYOGetLocalRole() == DYO_ROLE_ACTIVE) return 0;
    return DYOBiosUpgradeStart();
  }
  if (DYOFileLock(DYO_LOCK_UPGRADE_BIOS, 0, lock) != 0) {
    DYO_ERR("Failed to get lock, bios upgrade is in processing");
    return -1;
  }
  if (DYOBiosUpgradeStart() != 0) {
    // The caller ends only a started upgrade: give the lock back here.
    DYOFileUnlock(lock);
    return -1;
  }
  return 0;
}

int KIVODYOBiosUpgradeEnd(FILE** lock) {
  const int rc = End(lock);
  if (lock != nullptr && *lock != nullptr) DYOFileUnlock(lock);
  return rc;
}

}  // extern "C"
