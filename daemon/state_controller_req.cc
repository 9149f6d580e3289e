// The state controller's request threads: take a record from the request
// queue, take its lock group, serve the few events the controller handles
// itself and pass everything else to the handler processes.
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "daemon/failover_triggers.h"
#include "daemon/lib/process.h"
#include "daemon/state_controller.h"
#include "daemon/state_controller_state.h"
#include "messaging/msg_queue.h"
#include "node/command_table.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace {

using dyo::sc::ReturnToRequester;

void PassOn(const DYO_MSG* msg) {
  if (DYOSendMsgToQueue(DYO_QUEUE_LOCAL_HANDLER, msg) != 0)
    DYO_ERR("Failed to send message: %s", strerror(errno));
}

// Partner resent its boot done: bit 0 set, bit 2 (partner lost) cleared.
bool HandleBootDoneResend() {
  const int status = DYOGetRemoteBootDoneStatus();
  if (status == 0xff) {
    DYO_ERR("Error: remote boot done status is unknown");
    return false;
  }
  const std::string value = std::to_string((status & ~4) | 1);
  if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_REMOTE_BOOT_DONE_STATUS, value.c_str()) != 0) {
    DYO_ERR("Failed to set %s to DYO_STATUS_REMOTE_BOOT_DONE_STATUS", value.c_str());
    return false;
  }
  return true;
}

// Serves one accepted record; returns true when it goes on to the handlers.
bool Serve(DYO_MSG* msg) {
  const bool local = DYOIsMsgFromLocal(&msg->isRequest) != 0;
  switch (static_cast<DYOCmd>(msg->commandType)) {
    case DYOCmd::HeartbeatStatusChanged:
      if (HandleRemoteHeartbeatStatusChanged(msg) != 0) DYO_ERR("Failed to handle heartbeat status changed");
      return false;
    case DYOCmd::NetLinkChanged:
      if (DYOGetLocalRole() == DYO_ROLE_ACTIVE) {
        if (HandleNetLinkChanged(msg) != 0) DYO_ERR("Failed to handle net core lost");
      } else if (DYOSendMsgToQueue(DYO_QUEUE_TO_REMOTE, msg) != 0) {
        DYO_ERR("Failed to send message: %s", strerror(errno));
      }
      return false;
    case DYOCmd::VolumeCrash:
      if (HandleVolumeCrash(msg) != 0) DYO_ERR("Failed to handle volume crash...");
      return false;
    case DYOCmd::ServiceChanged:
      if (HandleServiceChanged(msg) != 0) DYO_ERR("Failed to handle service chagned");
      return false;
    case DYOCmd::UpgradeTimeout:
      if (DYOHandleUpgradeTimeout(msg) != 0) DYO_ERR("Failed to handle upgrade timeout");
      return false;
    case DYOCmd::MaintainStateCtrlLock:
      // Lock maintenance comes from this node's own client and peer link; the
      // partner must not be able to fail back or free this node's commands.
      if (!local) {
        DYO_ERR("Refused lock maintenance sent by the partner");
      } else if (MaintainStateCtrlLock(msg) != 0) {
        DYO_ERR("Failed to handle state ctrl lock cmd");
      }
      return false;
    case DYOCmd::NotifyRemoteBootDone:
      if (local || DYOGetLocalRole() == DYO_ROLE_UNKNOWN) return true;
      if (DYOHandleBootDone(msg) == 0) return true;
      // The partner resends a notice only when it is answered with failure;
      // one left unanswered would be lost, and with it the partner's record
      // that this node saw its boot done.
      if (msg->waitResponse != 0) {
        msg->isRequest = 0;
        msg->result = 0;
        ReturnToRequester(msg);
      }
      return false;
    case DYOCmd::NotifyRemoteHandlerReady:
      if (!local && DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_REMOTE_HANDLER_READY, "yes") != 0) {
        DYO_ERR("Failed to set status DYO_STATUS_IS_REMOTE_HANDLER_READY");
        DYO_ERR("Failed to handle notify remote handler ready");
        return false;
      }
      return true;
    case DYOCmd::NotifyRemoteBootDoneResend:
      if (!local && !HandleBootDoneResend()) {
        DYO_ERR("Failed to handle boot done resend");
        return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

void* MgrStateControllerReq(void*) {
  dyo::sc::ThreadStarted();
  std::unique_ptr<DYO_MSG> msg(new (std::nothrow) DYO_MSG{});
  if (!msg) {
    DYO_ERR("Failed to calloc");
    DYO_ERR("MgrStateControllerReq() exits");
    DYOForkGateLeave();
    return nullptr;
  }
  for (;;) {
    *msg = DYO_MSG{};
    const int got = dyo::sc::ReceiveRecord(DYO_QUEUE_MGR_REQUEST, msg.get());
    if (got != DYO_MSG_TEXT_SIZE) {
      // A failing queue is retried after a pause rather than in a tight loop.
      if (got < 0) dyo::SleepFor(dyo::timing::kRetryInterval);
      continue;
    }
    if (MsgStateControllerLockCmd(msg.get()) != 0) {
      DYO_ERR("Failed to lock command on state controller");
      if (msg->waitResponse == 0) {
        DYO_ERR("Get failed when a message dont need response");
        continue;
      }
      msg->isRequest = 0;
      msg->result = 0;
      ReturnToRequester(msg.get());
      continue;
    }
    if (Serve(msg.get())) PassOn(msg.get());
  }
}
