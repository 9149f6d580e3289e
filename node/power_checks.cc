// What the power handlers and the operator's tool share: the refusal checks
// made before anything is sent, the reason a refusing partner returns, and
// the serial each event names.
#include <algorithm>
#include <cstring>

#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/status_queries.h"
#include "node/event_log.h"
#include "node/mgr_handlers.h"
#include "node/power.h"
#include "node/role_move.h"
#include "platform/log.h"

namespace dyo::power {
namespace {

// A node's serial from ha.conf; empty when it is not there.
std::string ConfSerial(int node) {
  char sn[DYO_CONF_SN_SIZE] = {};
  if (DYOGetHAConf(node, DYO_CONF_SN, sn, sizeof sn) != 1) return {};
  sn[sizeof sn - 1] = '\0';
  return sn;
}

}  // namespace

void LogLocalEvent(PowerSystem& sys, unsigned level, unsigned long eventId) {
  sys.LogEvent(level, eventId, ConfSerial(DYO_NODE_LOCAL));
}

void LogPartnerEvent(PowerSystem& sys, unsigned level, unsigned long eventId) {
  sys.LogEvent(level, eventId, ConfSerial(DYO_NODE_REMOTE));
}

std::string ShutdownPairRefusal(PowerSystem& sys) {
  if (DYOGetLocalRole() != DYO_ROLE_ACTIVE) {
    DYO_ERR("Local is not active node");
    return "this node is not active";
  }
  // The partner must be there to be watched going away: one that is already
  // missing on a channel would look gone at the first look.
  if (!sys.RemoteBootDoneAndCommNormal() || sys.RemoteExpanderHeartbeat() != 1) {
    DYO_ERR("Can not shutdown ha when remote not availiable");
    return "the partner is not available (booted, linked and seen on the expander heartbeat)";
  }
  return {};
}

std::string PartnerPowerRefusal(PowerSystem& sys) {
  if (DYOGetLocalRole() != DYO_ROLE_ACTIVE) return "this node is not active";
  if (!sys.RemoteHandlerReadyAndCommNormal()) return "the partner cannot be reached";
  return {};
}

std::string ReturnedReason(const DYO_MSG* msg) {
  const size_t size = std::min<size_t>(msg->dataSize, sizeof msg->data);
  const char* text = reinterpret_cast<const char*>(msg->data);
  return std::string(text, strnlen(text, size));
}

int PartnerPowerOutcome(PowerSystem& sys, DYO_MSG* msg, const char* what,
                        const PartnerFailEvents& fail_events, bool* refused) {
  *refused = false;
  if (DYOPartnerOutcome(msg) == 0) return 0;
  const int partner_role = DYOGetRemoteRole();
  const std::string reason = ReturnedReason(msg);
  if (reason.empty()) {
    // Failed back by the peer link: a partner that obeys breaks it, and is
    // seen gone for a while.
    if (sys.WaitRemoteGone() == 0) {
      DYO_NOTICE("Remote is gone after the %s request", what);
      msg->dataSize = 0;
      return 0;
    }
    move::PutReason(msg, std::string("the partner is still present after the ") + what + " request");
  } else {
    DYO_ERR("Remote refused the %s: %s", what, reason.c_str());
    move::PutReason(msg, reason);
    *refused = true;
  }
  LogPartnerEvent(
      sys, 3,
      DYOGetEventIDByRoleStatus(partner_role, fail_events.active, fail_events.passive, fail_events.other));
  return -1;
}

}  // namespace dyo::power
