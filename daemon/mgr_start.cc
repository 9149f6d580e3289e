// The start stage, the role, the service monitor and the partner's daemon
// version, as the manager's start runs them.
#include "daemon/mgr_start.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/kv_file.h"
#include "core/serial_number.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "daemon/boot_procedure.h"
#include "daemon/lib/runtime_status.h"
#include "daemon/platform_board.h"
#include "node/heartbeat.h"
#include "node/lan_check.h"
#include "node/role_transition.h"
#include "node/version_check.h"
#include "platform/clock.h"
#include "platform/exec.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timings.h"

namespace dyo::mgr {
namespace {

constexpr char kInstallerConf[] = "/.ha.conf";
constexpr char kHaConf[] = "/usr/kivo/etc/kivodyo/ha.conf";
constexpr char kThirdHostMarker[] = "/.dyo_local_is_third_host";
constexpr char kCheckLinkError[] = "/tmp/dyo/CheckLink.error";
constexpr char kServiceMonitorPid[] = "/var/run/dualhead_service_monitor.pid";
constexpr char kServiceMonitor[] = "/usr/kivo/etc.defaults/kivodyo/UtilDYOServiceMonitorDaemon.sh";
constexpr int kBootStepDone = 4;
constexpr int kBootStepPolls = 61;
constexpr int kVersionCheckTries = 32;

// Resolves the path through RootPath, so a test root can stand in for the real file system, while
// log lines still show the unresolved path.
bool Exists(const char* abs_path) { return access(RootPath(abs_path).c_str(), F_OK) == 0; }

// Writes the role as text into the local status store. The stages write "0", "4" or "1", and any
// failure is logged here so callers only pass the false along.
bool SetLocalRole(const char* role) {
  if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_ROLE, role) != 0) {
    DYO_ERR("Failed to set local role(%s) to status", role);
    return false;
  }
  return true;
}

// Keeps the lock handle in ctx.bootLock, whose address SettleRole later hands to DYOBootProcedure.
bool TakeBootLock(StartContext& ctx) {
  if (DYOFileLock(DYO_LOCK_BOOT_PROCEDURE, 0, &ctx.bootLock) != 0) {
    DYO_ERR("Failed to get lock for boot procedure");
    return false;
  }
  return true;
}

bool LocalSerialReadable() {
  // One byte more than the longest serial, zero-filled, so the text always ends in a terminator.
  char sn[DYO_SERIAL_MAX_LEN + 1] = {};
  return DYOGetOriginalSerialNumber(sn, sizeof sn) == 0 && sn[0] != '\0';
}

// On a restart the role already in the store is left as it is. An unreadable serial records the
// reason, opens the check-stage UI and still fails the start.
bool CheckStage(StartContext& ctx) {
  if (!ctx.restarted && !SetLocalRole("0")) return false;
  if (LocalSerialReadable()) return true;
  const std::string path = RootPath(kCheckLinkError);
  // Writes the reason as a key="value" line into the CheckLink error file.
  if (KLIBCFileSetKeyValue(path.c_str(), "CheckLinkError", "LocalHostSNIsEmpty", "%s=\"%s\"\n") < 0)
    DYO_ERR("Failed to set key value to %s, %s=%s", kCheckLinkError, "CheckLinkError", "LocalHostSNIsEmpty");
  DYOConsoleOutput("Enable httpd due to get local host serial number failed");
  DYO_ERR("Enable httpd due to get local host serial number failed");
  if (DYOEnableCheckStageUI() < 0) DYO_ERR("Enable httpd failed.");
  DYO_ERR("Failed to check local host SN");
  return false;
}

bool JuniorStage(StartContext& ctx) {
  if (!TakeBootLock(ctx)) return false;
  // A failure to record the third-host flag is only logged and does not stop the stage.
  if (Exists(kThirdHostMarker) && DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_THE_THIRD_HOST, "yes") != 0)
    DYO_ERR("Failed to set local third host information");
  ctx.startRole = DYO_ROLE_JUNIOR;
  // The role is written only on a fresh start; a restarted manager keeps the stored role and
  // succeeds.
  return ctx.restarted || SetLocalRole("4");
}

bool ActiveStage(StartContext& ctx) {
  // Cases: installer copy and no ha.conf, copy then delete the installer copy; both present,
  // delete the installer copy without copying; only ha.conf, go on; neither, fail.
  const bool installer_copy = Exists(kInstallerConf);
  if (installer_copy && !Exists(kHaConf)) {
    DYO_NOTICE("HA conf doesn't exist, copy from %s to %s", kInstallerConf, kHaConf);
    if (Exec({"/bin/cp", "-f", RootPath(kInstallerConf), RootPath(kHaConf)}) != 0) {
      DYO_ERR("Failed to copy from %s to %s", kInstallerConf, kHaConf);
      return false;
    }
  }
  if (installer_copy) {
    // The result of unlink is not checked.
    unlink(RootPath(kInstallerConf).c_str());
  } else if (!Exists(kHaConf)) {
    DYO_ERR("HA conf is lost");
    return false;
  }
  // The boot lock is taken only once ha.conf is known to be in place.
  if (!TakeBootLock(ctx)) return false;
  ctx.startRole = DYO_ROLE_ACTIVE;
  return ctx.restarted || SetLocalRole("1");
}

// True when `pid` runs the service monitor script.
bool IsServiceMonitor(long pid) {
  // cmdline holds the arguments separated by NUL bytes; a process that is gone cannot be opened
  // and gives false.
  std::ifstream in(RootPath("/proc/" + std::to_string(pid) + "/cmdline"), std::ios::binary);
  if (!in) return false;
  std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only the script's file name is compared, so "sh /path/UtilDYOServiceMonitorDaemon.sh" matches
  // through its second argument.
  const std::string_view script =
      std::string_view(kServiceMonitor).substr(std::string_view(kServiceMonitor).rfind('/') + 1);
  for (size_t pos = 0; pos < cmdline.size();) {
    // The last argument may have no closing NUL; min turns npos into the end of the text.
    const size_t end = std::min(cmdline.find('\0', pos), cmdline.size());
    std::string_view arg(cmdline.data() + pos, end - pos);
    const size_t slash = arg.rfind('/');
    if ((slash == std::string_view::npos ? arg : arg.substr(slash + 1)) == script) return true;
    pos = end + 1;
  }
  return false;
}

void StopOldServiceMonitor() {
  std::ifstream in(RootPath(kServiceMonitorPid));
  long pid = 0;
  // A missing file or a non-numeric first word leaves every process untouched.
  if (!(in >> pid)) {
    DYO_NOTICE("Failed to read pid from %s", kServiceMonitorPid);
    return;
  }
  // Only a real process that runs the service monitor is signalled: a stale
  // or forged pid file must not make the manager kill another process.
  if (pid <= 1 || !IsServiceMonitor(pid)) {
    DYO_ERR("Pid %ld of %s is not the service monitor; not signalled", pid, kServiceMonitorPid);
    return;
  }
  // The old monitor is only signalled, never waited for.
  if (kill(static_cast<pid_t>(pid), SIGTERM) != 0)
    DYO_ERR("Failed to execute kill(%d, SIGTERM)", static_cast<int>(pid));
}

}  // namespace

void WaitKORBootDone() {
  // At most 61 polls, one retry interval apart; returns as soon as the boot step reads 4.
  for (int poll = 0; poll < kBootStepPolls; ++poll) {
    if (KIVOBootStepGet() == kBootStepDone) return;
    SleepFor(timing::kRetryInterval);
  }
  DYO_ERR("Wait boot done timeout");
}

void EnableRcPower() {
  char value[16] = {};
  const std::string conf = RootPath("/etc/kivoinfo.conf");
  if (KLIBCFileGetKeyValue(conf.c_str(), "enableRCPower", value, sizeof value, 0) < 0) {
    DYO_ERR("Failed to get RCPower information.");
    DYO_ERR("Failed to enable RC power");
    return;
  }
  // Only the exact value "no" acts; any other value leaves RC power untouched.
  if (std::strcmp(value, "no") != 0) return;
  if (const int rc = KIVOHWExternalControl(0x5500, 0, 0); rc != 0) {
    DYO_ERR("KIVOHWExternalControl failed %d", rc);
    DYO_ERR("Failed to enable RC power");
  } else if (const int rc2 = KIVOSetRCPowerConfig(1); rc2 != 0) {
    DYO_ERR("KIVOSetRCPowerConfig failed %d", rc2);
    DYO_ERR("Failed to enable RC power");
  }
}

bool EnterStage(StartContext& ctx) {
  // Stage names must match exactly; anything else is logged and fails the start.
  if (ctx.stage == "check_stage") return CheckStage(ctx);
  if (ctx.stage == "junior_stage") return JuniorStage(ctx);
  if (ctx.stage == "active_stage") return ActiveStage(ctx);
  DYO_ERR("Error parameter: %s", ctx.stage.c_str());
  return false;
}

bool SettleRole(StartContext& ctx) {
  // The junior and active stages have nothing to settle here.
  if (ctx.stage != "check_stage") return true;
  // A manager restarted during an upgrade while passive becomes passive again instead of running
  // the boot procedure.
  if (ctx.restarted && DYOIsUpgrading() && DYOGetLocalRole() == DYO_ROLE_PASSIVE) {
    if (BecomePassive(0) != 0) {
      DYO_ERR("Failed to become passive");
      return false;
    }
    return true;
  }
  DYO_NOTICE("Run boot procedure");
  if (DYOBootProcedure(&ctx.bootLock) != 0) {
    // On a failed boot procedure /tmp/md_uuid is removed before failing.
    unlink(RootPath("/tmp/md_uuid").c_str());
    DYO_ERR("Boot procedure fail");
    return false;
  }
  return true;
}

void StartServiceMonitor() {
  // Order: signal the old monitor, wait for boot to be done, then start the new one detached; a
  // failed start is only logged.
  StopOldServiceMonitor();
  WaitKORBootDone();
  if (ExecDetached({kServiceMonitor}) != 0) {
    DYO_ERR("Failed to execute command '%s &'", kServiceMonitor);
    DYO_ERR("Failed to run service monitor");
  }
}

void CheckPartnerVersion() {
  // This wait has no bound: it loops until the enclosure reports linked.
  while (DYOChkIfEncLinked() != 1) {
    DYO_ERR("Enclosure is not linked");
    SleepFor(timing::kRetryInterval);
  }
  // At most 32 attempts, and only while the expander heartbeat reads 1.
  for (int attempt = 0; attempt < kVersionCheckTries && DYOGetRemoteExpanderHB() == 1; ++attempt) {
    const int rc = DYOChkRemoteDaemonVersion();
    // A result outside -1..1 ends the check with one LAN check. For example, rc 2 runs
    // DYOChkRemoteByLan and returns, while rc 0 is logged and retried.
    if (rc < -1 || rc > 1) {
      const int lan = DYOChkRemoteByLan(0, nullptr, nullptr);
      if (lan == -1 || lan == 0 || lan == 3) DYO_ERR("Failed to check if remote by network");
      return;
    }
    DYO_ERR("Failed to check if remote daemon version by network(err:%d)", rc);
    // The last attempt logs and still sleeps once before the loop ends.
    if (attempt == kVersionCheckTries - 1) DYO_ERR("Retry %d, failed to check", 30);
    SleepFor(timing::kRetryInterval);
  }
}

}  // namespace dyo::mgr
