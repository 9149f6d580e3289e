// Shutdown of the pair (13), of the partner (14) and of the active node (15).
// A partner that obeys a power-off never answers: its record comes back only
// when it refused (with its reason in the data) or when the peer link broke
// and failed it back (without one). The fail-back is decided by what the
// partner's channels show.
#include <string>

#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/flag_file.h"
#include "core/status_queries.h"
#include "node/event_log.h"
#include "node/mgr_handlers.h"
#include "node/power.h"
#include "node/role_move.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace dyo::power {
namespace {

// Runs the pair's shutdown once accepted: the partner is asked to power off
// and watched until it is gone on both channels, then this node powers off.
// Returns only on failure, with the reason.
std::string PowerOffPair(PowerSystem& sys) {
  flag::Remove(kRemoteRefusedFlag);
  const int sent = sys.SendShutdownRemote();
  if (sent != 0) {
    DYO_ERR("Failed to send request: %d", sent);
    return "the shutdown request could not be sent to the partner";
  }
  for (int look = 1;; ++look) {
    if (flag::Exists(kRemoteRefusedFlag)) {
      DYO_ERR("Remote refused to shut down");
      return "the partner refused to power off";
    }
    const int by_expander = sys.RemoteExpanderHeartbeat();
    if (by_expander < 0) {
      DYO_ERR("Failed to check if remote is alive by expander heartbeat");
      return "the partner's expander heartbeat could not be read";
    }
    if (by_expander == 0 && !sys.RemoteAliveByNet()) break;
    if (look >= timing::kPairShutdownLooks) {
      DYO_ERR("Waiting timeout, fail to ask remote to shut down");
      return "the partner did not power off in time";
    }
    sys.Pause();
  }
  DYO_NOTICE("Remote is gone, shutting down local host");
  if (sys.PowerOffSystem(kPowerOff) != 0) {
    DYO_ERR("Failed to start the power-off of this node");
    return "this node's power-off could not be started";
  }
  sys.WaitForPowerAction();
  DYO_ERR("Failed to shut down local host");
  return "this node did not power off";
}

// The partner's side of 14: never on an active node.
int PowerOffOnRequest(PowerSystem& sys, DYO_MSG* msg) {
  if (DYOGetLocalRole() == DYO_ROLE_ACTIVE) {
    DYO_ERR("Remote can not use command to poweroff active");
    move::PutReason(msg, "the partner is active: an active node is never powered off by its partner");
    return -1;
  }
  if (sys.FlashModePoweroff() < 0) {
    DYO_ERR("Failed to poweroff");
    move::PutReason(msg, "the partner could not start its power-off");
    return -1;
  }
  sys.WaitForPowerAction();
  DYO_ERR("Failed to shut down local host");
  move::PutReason(msg, "the partner did not power off");
  return -1;
}

// The requester's side of 14 once the record is back: a refusal also stops
// a pair's shutdown that is watching the partner.
int ShutdownRemoteOutcome(PowerSystem& sys, DYO_MSG* msg) {
  bool refused = false;
  const int rc = PartnerPowerOutcome(
      sys, msg, "shutdown",
      {DYO_EVENT_SHUTDOWN_ACTIVE_FAIL, DYO_EVENT_SHUTDOWN_PASSIVE_FAIL, DYO_EVENT_SHUTDOWN_REMOTE_FAIL},
      &refused);
  if (refused && flag::CreateFresh(kRemoteRefusedFlag) != 0) DYO_ERR("Failed to mark the refusal of remote");
  if (rc != 0) DYO_ERR("Shutdown remote failed");
  return rc;
}

}  // namespace

int ShutdownHA(PowerSystem& sys, DYO_MSG* msg) {
  std::string why = ShutdownPairRefusal(sys);
  if (why.empty()) {
    LogLocalEvent(sys, 1, DYO_EVENT_SHUTDOWN);
    why = PowerOffPair(sys);
  }
  LogLocalEvent(sys, 3, DYO_EVENT_SHUTDOWN_FAIL);
  move::PutReason(msg, why);
  return -1;
}

int ShutdownRemote(PowerSystem& sys, DYO_MSG* msg) {
  switch (DYOMsgPass(msg)) {
    case DYOPass::kPeer:
      return PowerOffOnRequest(sys, msg);
    case DYOPass::kReturn:
      return ShutdownRemoteOutcome(sys, msg);
    case DYOPass::kOrigin:
      break;
  }
  LogPartnerEvent(sys, 1,
                  DYOGetEventIDByRoleStatus(DYOGetRemoteRole(), DYO_EVENT_SHUTDOWN_ACTIVE,
                                            DYO_EVENT_SHUTDOWN_PASSIVE, DYO_EVENT_SHUTDOWN_REMOTE));
  msg->sendToRemote = 1;
  return 0;
}

int ShutdownActive(PowerSystem& sys, DYO_MSG* msg) {
  LogLocalEvent(sys, 1, DYO_EVENT_SHUTDOWN_ACTIVE);
  if (DYOGetLocalRole() == DYO_ROLE_ACTIVE) {
    if (sys.PowerOffSystem(kPowerOff) != 0) {
      DYO_ERR("Failed to start the power-off of this node");
      move::PutReason(msg, "this node's power-off could not be started");
    } else {
      sys.WaitForPowerAction();
      DYO_ERR("Failed to shut down local host");
      move::PutReason(msg, "this node did not power off");
    }
  } else {
    DYO_ERR("Get shutdown active on not active role.");
    move::PutReason(msg, "this node is not active");
  }
  LogLocalEvent(sys, 3, DYO_EVENT_SHUTDOWN_ACTIVE_FAIL);
  return -1;
}

}  // namespace dyo::power

int DYOHandleShutdownHA(DYO_MSG* msg) { return dyo::power::ShutdownHA(dyo::power::NodePowerSystem(), msg); }
int DYOHandleShutdownRemote(DYO_MSG* msg) {
  return dyo::power::ShutdownRemote(dyo::power::NodePowerSystem(), msg);
}
int DYOHandleShutdownActive(DYO_MSG* msg) {
  return dyo::power::ShutdownActive(dyo::power::NodePowerSystem(), msg);
}
