// DYOTriggerFaileover: an active node that is worse off than its partner asks
// its own handlers for a failover. The FailOver record takes lock group 1
// here, like every role move, so it cannot run beside a takeover, switchover
// or another failover; the response thread frees the group when the
// handler's result comes back.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "core/conf_store.h"
#include "core/constraint.h"
#include "core/dyo_types.h"
#include "core/mgr_client.h"
#include "core/serial_number.h"
#include "core/status_queries.h"
#include "daemon/failover_triggers.h"
#include "daemon/state_controller.h"
#include "messaging/msg_queue.h"
#include "node/command_table.h"
#include "node/event_log.h"
#include "node/role_transition.h"
#include "platform/log.h"

namespace {

constexpr char kMarkerDir[] = "/";
constexpr char kFailOverMarker[] = ".dyo_fail_over";
constexpr char kProcessName[] = "FAIL_OVER_TRIGGER";

bool FailoverFailedBefore() {
  char value[64] = {};
  return DYOGetConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_SWITCHOVER, value, sizeof value) == 1;
}

void Release(const DYO_MSG& msg) {
  if (MsgStateControllerUnlockCmd(&msg) < 0)
    DYO_ERR("Failed to unlock file locks on command: %d", static_cast<int>(msg.commandType));
}

// Marker, event and hand-over to the handlers; the group is held. 0 or -1.
int Start(DYO_MSG* msg, const char* reason) {
  if (DYOSetFailOverInfo(kMarkerDir, kFailOverMarker) != 0) {
    DYO_ERR("Failed to set fail over information");
    return -1;
  }
  char remote_sn[DYO_CONF_SN_SIZE] = {};
  if (DYOGetHAConf(DYO_NODE_REMOTE, DYO_CONF_SN, remote_sn, sizeof remote_sn) != 1) {
    DYO_ERR("Failed to read remote sn from conf.");
    return -1;
  }
  DYO_NOTICE("Failover to %s: %s", remote_sn, reason);
  DYOKivoLogSet(3, DYO_EVENT_SWITCHOVER, remote_sn, reason, nullptr, nullptr);
  if (DYOSendMsgToQueue(DYO_QUEUE_LOCAL_HANDLER, msg) != 0) {
    DYO_ERR("Failed to send message: %s", strerror(errno));
    return -1;
  }
  return 0;
}

}  // namespace

int DYOTriggerFaileover(const char* reason) {
  if (reason == nullptr) {
    DYO_ERR("Error: NULL value of failover reason");
    reason = "";
  }
  std::unique_ptr<DYO_MSG> msg(new (std::nothrow) DYO_MSG{});
  if (!msg) {
    DYO_ERR("Failed to calloc");
    return -1;
  }
  msg->commandType = DYOCmdId(DYOCmd::FailOver);
  msg->isRequest = 1;
  msg->waitResponse = 1;
  msg->msgIdn = DYOGetMsgIdenticalID();
  msg->sendTime = time(nullptr);
  std::strncpy(msg->processName, kProcessName, sizeof msg->processName - 1);
  if (DYOGetOriginalSerialNumber(msg->sn, sizeof msg->sn) != 0 || msg->sn[0] == '\0') {
    DYO_ERR("Failed to get sn");
    return -1;
  }
  if (MsgStateControllerLockCmd(msg.get()) != 0) {
    DYO_ERR("Failed to lock command on state controller");
    return -1;
  }
  if (DYOIsNowSwitchoverFailoverTakeover(DYOGetRuntimeStatus()) != 0) {
    DYO_NOTICE("A role move is running, no failover");
    Release(*msg);
    return 1;
  }
  if (FailoverFailedBefore()) {
    DYO_ERR("Local has failed to failover once. Stop failover by constraint");
    Release(*msg);
    return 1;
  }
  if (Start(msg.get(), reason) != 0) {
    Release(*msg);
    DYOCleanFailOverInfo(kMarkerDir, kFailOverMarker);
    return -1;
  }
  return 0;
}
