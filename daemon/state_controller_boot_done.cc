// The partner's boot done, handled once by a request thread: record it in the
// remote boot-done status and do what this node's role asks for.
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/mgr_client.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "daemon/lib/process.h"
#include "daemon/lib/runtime_status.h"
#include "daemon/state_controller.h"
#include "daemon/state_controller_state.h"
#include "node/command_table.h"
#include "node/event_log.h"
#include "node/hw_info.h"
#include "node/role_transition.h"
#include "node/upgrade_info.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace dyo::sc {
namespace {

// Bits of the remote boot-done status. The partner's boot done is skipped only when the handled
// bit is set and the lost bit is clear, so 3 is skipped while 6 or 7 is handled again.
constexpr int kBitDone = 1, kBitHandled = 2, kBitLost = 4;

bool Exists(const char* abs_path) { return access(dyo::RootPath(abs_path).c_str(), F_OK) == 0; }

// Replaces the whole stored value, so writing 1 clears any handled or lost bit that was set
// before.
bool WriteStatus(int status) {
  const std::string v = std::to_string(status);
  if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_REMOTE_BOOT_DONE_STATUS, v.c_str()) != 0) {
    DYO_ERR("Failed to set %s to remote_boot_done_status", v.c_str());
    return false;
  }
  return true;
}

// Raises the status-changed flag, reports a disk change and resends the host interface status as a
// NetLinkChanged request. An empty or unreadable interface status skips only that last request.
void ResyncDataToActive() {
  if (DYOSetHAStatusChangeFlag() != 0) DYO_ERR("Failed to set status changed");
  if (DYOHWSendDiskChange() < 0) DYO_ERR("Failed to send disk changed");
  char ifs[DYO_MSG_SN_SIZE] = {};
  if (DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_IF_STATUS, ifs, sizeof ifs) <= 0) {
    DYO_ERR("HA Status data not here");
    DYO_ERR("Failed to send net status changed");
    return;
  }
  DYO_MGR_REQ req{};
  req.commandType = DYOCmdId(DYOCmd::NetLinkChanged);
  req.dataIn = ifs;
  req.dataInSize = static_cast<uint32_t>(strlen(ifs) + 1);
  if (DYOSendReqToMgr(&req) != 0)
    DYO_ERR("ERROR: Failed to send message to state ctrl when resend net link changed");
}

// Acts only on a passive node, and reloads the runtime status only when the original operation was
// a switchover or failover.
void CheckCleanRuntimeStatus() {
  const int local = DYOGetLocalRole();
  if (local != DYO_ROLE_PASSIVE) {
    DYO_ERR("Check clean reuntime status not should be called on %d", local);
    return;
  }
  const int op = DYOGetOriginalRuntimeStatus() & DYO_RUNTIME_OP_MASK;
  if (op == DYO_OP_SWITCHOVER || op == DYO_OP_FAILOVER) {
    DYOReloadRuntimeStatus();
    DYO_NOTICE("Clean remote runtime status");
  }
}

// Duties by roles; returns the new status, or -1 to stop without passing on.
int RoleDuties(int local, int remote, const char* remote_sn) {
  // A passive node returns 3 only when the partner is active. Otherwise it returns 1, which leaves
  // the handled bit clear, so the partner's next boot done is handled again.
  if (local == DYO_ROLE_PASSIVE) {
    CheckCleanRuntimeStatus();
    if (remote == DYO_ROLE_ACTIVE) {
      DYO_NOTICE("Disable passive UI due to active boot done");
      if (DYODisableCheckStageUIAndWait() < 0) DYO_ERR("Failed to disable passive UI");
      ResyncDataToActive();
      return 3;
    }
    return 1;
  }
  if (remote == DYO_ROLE_PASSIVE) {
    if (Exists("/.dyo_upgrade")) {
      if (DYOClearUpgradeInfo() != 0) DYO_ERR("Failed to do DYOClearUpgradeInfo()");
      DYO_NOTICE("Upgrade success!");
    }
    char buf[64] = {};
    // A negative result is a failed read and 0 is an absent status; removal is tried only when a
    // value is present.
    const int got = DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_SWITCHOVER_REMOTE_REBOOT, buf, sizeof buf);
    if (got < 0) {
      DYO_ERR("Failed to read switchover remote reboot status");
    } else if (got > 0 && DYORemoveHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_SWITCHOVER_REMOTE_REBOOT) != 0) {
      DYO_ERR("Failed to remove switchover remote reboot status");
    }
    const int op = DYOGetOriginalRuntimeStatus() & DYO_RUNTIME_OP_MASK;
    if ((op == DYO_OP_REMOTE_SATADOM_UPGRADE || op == DYO_OP_RECOVER) && DYOReloadRuntimeStatus() != 0)
      DYO_ERR("Failed to reload runtime status");
    if (local == DYO_ROLE_ACTIVE) {
      if (KIVODYOSyncPasswdToRemote() != 0) DYO_ERR("Failed to sync pw to remote");
      DYO_ERR("Failed to set remote fan speed");  // fan coordination is not in this build
    }
    return 3;
  }
  // When the upgrade marker exists and the sender's serial equals the configured partner serial,
  // the passive upgrade counts as failed.
  if (remote == DYO_ROLE_JUNIOR) {
    if (Exists("/.dyo_upgrade")) {
      char conf_sn[DYO_MSG_SN_SIZE] = {};
      // Stopping here leaves the stored status at 1, so the boot done is not marked handled.
      if (DYOGetRemoteSerialNumber(conf_sn, sizeof conf_sn) != 0) {
        DYO_ERR("Failed to get remtoe conf in ha.conf");
        return -1;
      }
      if (std::strcmp(conf_sn, remote_sn) == 0) {
        if (DYOClearUpgradeInfo() != 0) DYO_ERR("Failed to do DYOClearUpgradeInfo()");
        DYOReloadRuntimeStatus();
        DYO_ERR("Upgrade passive failed!");
        DYOKivoLogSet(3, DYO_EVENT_UPGRADE_PASSIVE_FAIL, remote_sn, nullptr, nullptr, nullptr);
      }
    }
    if (local == DYO_ROLE_ACTIVE && KIVODYOSyncPasswdToRemote() != 0) DYO_ERR("Failed to sync pw to remote");
    return 3;
  }
  // A junior node stops with -1 when its recovery question cannot be queued; otherwise this node's
  // state is resent to the partner.
  if (remote == DYO_ROLE_ACTIVE) {
    if (local == DYO_ROLE_JUNIOR && AskRemoteToCheckIfRecover() != 0) {
      DYO_ERR("Failed to ask remote to check if recover local");
      return -1;
    }
    ResyncDataToActive();
  }
  return 3;
}

}  // namespace
}  // namespace dyo::sc

// Returns 0 to pass the record on to the handlers, also when the boot done was already handled.
// Returns -1 so that the request thread answers the partner with failure.
int DYOHandleBootDone(const DYO_MSG* msg) {
  using namespace dyo::sc;
  State& s = S();
  if (DYOPthreadLock(&s.eventMutex[kEventBootDone], kEventMutexTries) != 0) {
    DYO_ERR("Failed to get handle boot done cmd lock");
    return 0;  // passed on unhandled
  }
  int pass_on = 0;
  const int status = DYOGetRemoteBootDoneStatus();
  if (status == 0xff) {
    DYO_ERR("Error: remote boot done status is unknown");
    DYO_ERR("Failed to handle boot done");
    pass_on = -1;
  } else if ((status & kBitHandled) != 0 && (status & kBitLost) == 0) {
    DYO_NOTICE("Local has already handled remote boot done once, remote boot done status = %d", status);
  } else {
    DYO_NOTICE("Start to handle remote boot done, remote_boot_done_status = %d", status);
    if (DYORemoveHAStatus(DYO_NODE_REMOTE, DYO_STATUS_BOOT_ERROR) != 0)
      DYO_ERR("Failed to remove boot errors.");
    // The partner's data: its serial (36 bytes, bounded here) and its role.
    char remote_sn[DYO_MSG_SN_SIZE] = {};
    int32_t remote_role = DYO_ROLE_UNKNOWN;
    // The payload is a 36-byte serial followed by a 4-byte role, 40 bytes in all; a shorter one
    // leaves the serial empty and the role unknown.
    if (msg->dataSize >= DYO_MSG_SN_SIZE + sizeof remote_role) {
      // Copying only 35 bytes keeps the zeroed last byte as the terminator.
      std::memcpy(remote_sn, msg->data, DYO_MSG_SN_SIZE - 1);
      std::memcpy(&remote_role, msg->data + DYO_MSG_SN_SIZE, sizeof remote_role);
    }
    const int local = DYOGetLocalRole();
    int next = 0;
    // An unknown role is accepted only on a passive node, which then skips the done bit and the
    // health check. A known role first writes 1 and must pass the health check.
    if (remote_role == DYO_ROLE_UNKNOWN && local != DYO_ROLE_PASSIVE) {
      DYO_ERR("Receive boot done, remote role is unknown");
      pass_on = -1;
    } else if (remote_role != DYO_ROLE_UNKNOWN &&
               (!WriteStatus(kBitDone) || DYOCheckHealthyStatus(nullptr) != 0)) {
      DYO_ERR("Failed to handle check runtime status");
      pass_on = -1;
    } else if ((next = RoleDuties(local, remote_role, remote_sn)) < 0) {
      pass_on = -1;
    } else {
      // next is 1 or 3, for example 3 for a passive node whose partner is active.
      WriteStatus(next);
    }
  }
  if (DYOPthreadUnLock(&s.eventMutex[kEventBootDone]) != 0)
    DYO_ERR("Failed to unlock handle boot done cmd lock");
  return pass_on;
}
