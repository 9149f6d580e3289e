// What the power handlers and the operator's tool share: the refusal checks
// made before anything is sent, the reason a refusing partner returns, and
// the serial each event names.
#include <algorithm>
#include <cstring>

#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/status_queries.h"
#include "node/power.h"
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

}  // namespace dyo::power
