// AskHostReboot (20): restart of this node (target not 0) or of the partner
// (target 0). A partner that obeys never answers; its record comes back only
// when it refused (with its reason) or when the peer link broke and failed
// it back, and then the partner seen gone means it is restarting.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/dyo_types.h"
#include "core/status_queries.h"
#include "node/event_log.h"
#include "node/mgr_handlers.h"
#include "node/power.h"
#include "node/role_move.h"
#include "platform/log.h"

namespace dyo::power {
namespace {

// The partner's side: never on an active node, never for a restart of the
// node that asked.
int RebootOnRequest(PowerSystem& sys, DYO_MSG* msg, int32_t target) {
  if (DYOGetLocalRole() == DYO_ROLE_ACTIVE) {
    DYO_ERR("Remote can not use command to reboot active");
    move::PutReason(msg, "the partner is active: an active node is never restarted by its partner");
    return -1;
  }
  if (target != 0) {
    DYO_ERR("Get reboot local request on remote");
    move::PutReason(msg, "the partner was asked to restart the node that asked");
    return -1;
  }
  if (sys.FlashModeReboot() < 0) {
    DYO_ERR("Failed to reboot");
    move::PutReason(msg, "the partner could not start its restart");
    return -1;
  }
  sys.WaitForPowerAction();
  DYO_ERR("Failed to reboot local host");
  move::PutReason(msg, "the partner did not restart");
  return -1;
}

// The requester's side once the record is back.
int RebootOutcome(PowerSystem& sys, DYO_MSG* msg) {
  bool refused = false;
  return PartnerPowerOutcome(
      sys, msg, "restart",
      {DYO_EVENT_REBOOT_ACTIVE_FAIL, DYO_EVENT_REBOOT_PASSIVE_FAIL, DYO_EVENT_REBOOT_REMOTE_FAIL}, &refused);
}

// This node's own restart.
int RebootLocal(PowerSystem& sys, DYO_MSG* msg) {
  LogLocalEvent(sys, 1, DYO_EVENT_REBOOT_ACTIVE);
  if (sys.PowerOffSystem(kRestart) != 0) {
    DYO_ERR("Failed to start the restart of this node");
    move::PutReason(msg, "this node's restart could not be started");
  } else {
    sys.WaitForPowerAction();
    DYO_ERR("Failed to shut down local host. Is reboot non-active role on local?");
    move::PutReason(msg, "this node did not restart");
  }
  LogLocalEvent(sys, 3, DYO_EVENT_REBOOT_ACTIVE_FAIL);
  return -1;
}

}  // namespace

int AskHostReboot(PowerSystem& sys, DYO_MSG* msg) {
  const int operation = DYOGetOriginalRuntimeStatus() & DYO_RUNTIME_OP_MASK;
  const DYOPass pass = DYOMsgPass(msg);
  // What comes back is the partner's refusal or the record as sent.
  if (pass == DYOPass::kReturn) return RebootOutcome(sys, msg);
  int32_t target = 0;
  if (msg->dataSize != sizeof target) {
    DYO_ERR("Bad paramter");
    return -1;
  }
  std::memcpy(&target, msg->data, sizeof target);
  msg->dataSize = 0;
  if (pass == DYOPass::kPeer) return RebootOnRequest(sys, msg, target);
  if (target != 0) return RebootLocal(sys, msg);
  msg->dataSize = sizeof target;
  // The restart that ends an update of the partner's boot device is part of
  // that update, not an event of its own.
  if (operation != DYO_OP_REMOTE_SATADOM_UPGRADE) {
    LogPartnerEvent(sys, 1,
                    DYOGetEventIDByRoleStatus(DYOGetRemoteRole(), DYO_EVENT_REBOOT_ACTIVE,
                                              DYO_EVENT_REBOOT_PASSIVE, DYO_EVENT_REBOOT_REMOTE));
  }
  msg->sendToRemote = 1;
  return 0;
}

}  // namespace dyo::power

int DYOHandleAskHostReboot(DYO_MSG* msg) {
  return dyo::power::AskHostReboot(dyo::power::NodePowerSystem(), msg);
}
