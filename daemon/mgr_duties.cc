// The duties of the start role: an active node finishes what a move or an
// upgrade left behind and tells the partner; other nodes tell the partner
// their boot is done and, when passive, fetch the partner's settings.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/constraint.h"
#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/kv_file.h"
#include "core/mgr_client.h"
#include "core/serial_number.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "daemon/lib/runtime_status.h"
#include "daemon/mgr_start.h"
#include "daemon/platform_board.h"
#include "daemon/state_controller.h"
#include "daemon/upgrade_finish.h"
#include "node/command_table.h"
#include "node/event_log.h"
#include "node/role_transition.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace dyo::mgr {
namespace {

bool Exists(const char* abs_path) { return access(RootPath(abs_path).c_str(), F_OK) == 0; }

int SendCommand(DYOCmd cmd, bool wait, long timeout = 0) {
  DYO_MGR_REQ req{};
  req.commandType = DYOCmdId(cmd);
  req.waitResponse = wait ? 1 : 0;
  req.timeout = timeout;
  const int ret = DYOSendReqToMgr(&req);
  if (req.dataOut != nullptr) {
    DYO_NOTICE("pDataOut is not empty");
    free(req.dataOut);
  }
  return ret;
}

// Step 4 of the active duties: a switchover that named this node finished.
bool FinishSwitchOver(StartContext& ctx, const char* sn) {
  const std::string marker = RootPath("/.dyo_switch_over");
  char promoted[64] = {};
  if (KLIBCFileGetKeyValue(marker.c_str(), "promote_host_sn", promoted, sizeof promoted, 0) > 0 &&
      std::strcmp(promoted, sn) == 0) {
    if (const int ret = SendCommand(DYOCmd::SwitchOverPromoteSuccess, false); ret != 0) {
      DYO_ERR("Failed to send request: %d", ret);
      DYO_ERR("Failed to send notification for promote success");
    }
    char now[64];
    snprintf(now, sizeof now, "%lf", static_cast<double>(time(nullptr)));
    if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_SWITCHOVER_REMOTE_REBOOT, now) != 0) {
      DYO_ERR("Failed to set ha.status");
      return false;
    }
  } else {
    DYOKivoLogSet(3, DYO_EVENT_SWITCHOVER_FAIL, sn, nullptr, nullptr, nullptr);
    DYO_ERR("Failed to finish switch-over");
  }
  unlink(marker.c_str());
  ctx.wake = false;
  return true;
}

bool ActiveDuties(StartContext& ctx) {
  char sn[DYO_MSG_SN_SIZE] = {};
  if (DYOGetOriginalSerialNumber(sn, sizeof sn) != 0 || sn[0] == '\0') {
    DYO_ERR("Failed to get sn");
    return false;
  }
  if (DYOCleanConstraint(DYO_NODE_REMOTE, 1) == 1) {
    DYO_NOTICE("Success to failover from remote, Clean remote failover constraint");
    DYOCleanConstraint(DYO_NODE_LOCAL, 1);
  } else {
    char value[4] = {};
    if (DYOGetConstraint(DYO_NODE_LOCAL, 1, value, sizeof value) == 1) DYO_ERR("Failover failed");
  }
  if (Exists("/.dyo_upgrade")) {
    FinishUpgrade(sn);
    ctx.wake = true;
  } else if (Exists("/.dyo_switch_over")) {
    if (!FinishSwitchOver(ctx, sn)) return false;
  } else {
    ctx.wake = true;
  }
  if (Exists("/.dyo_fail_over")) {
    ctx.wake = false;
    DYOCleanFailOverInfo(RootPath("").c_str(), ".dyo_fail_over");
  }
  if (Exists("/.dyo_take_over")) {
    DYOKivoLogSet(3, DYO_EVENT_TAKEOVER, sn, nullptr, nullptr, nullptr);
    ctx.wake = false;
    DYOCleanFailOverInfo(RootPath("").c_str(), ".dyo_take_over");
  }
  if (NotifyRemoteBootDone() != 0) DYO_NOTICE("Failed to notify remote boot done");
  // The move that made this node active (its takeover, or the partner's
  // switchover or failover marked here while it was passive) is over: the
  // mark goes, else it refuses every later move. The reload checks the
  // health as well.
  if (DYOIsNowSwitchoverFailoverTakeover(DYOGetRuntimeStatus()) != 0) {
    if (DYOReloadRuntimeStatus() != 0) DYO_ERR("Failed to reload runtime status");
  } else if (DYOCheckHealthyStatus(nullptr) != 0) {
    DYO_ERR("Failed to check and set runtime status");
  }
  if (KIVOEnableNtpServer() != 0) DYO_ERR("Failed to enable NTP Server");
  if (KIVODYOSyncPasswdToRemote() != 0) DYO_NOTICE("Failed to sync pw to remote");
  return true;
}

}  // namespace

bool RoleDuties(StartContext& ctx) {
  if (ctx.startRole == 1) return ActiveDuties(ctx);
  if (NotifyRemoteBootDone() != 0) DYO_ERR("Failed to notify remote boot done");
  if (ctx.startRole == 2) {
    if (const int ret = SendCommand(DYOCmd::GetBuzzerOffCfgFromRemote, true); ret != 0)
      DYO_ERR("Failed to send request: %d", ret);
    if (SendCommand(DYOCmd::CheckTormdServiceReady, true) != 0)
      DYO_ERR("Failed to send passive tormd check request");
  }
  ctx.wake = true;
  return true;
}

}  // namespace dyo::mgr
