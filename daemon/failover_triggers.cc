// The failover and takeover triggers are not in this build: each event is
// logged as not handled and reported as a failure, and a lost partner is only
// looked at again on the expander.
#include "daemon/failover_triggers.h"

#include "core/dyo_types.h"
#include "core/status_queries.h"
#include "node/heartbeat.h"
#include "platform/log.h"

namespace {
int NotAvailable(const char* what, const DYO_MSG* msg) {
  DYO_ERR("Handling %s (command %u) is not available in this build", what, msg->commandType);
  return -1;
}
}  // namespace

int DYOTriggerOnLostPartner() {
  const int seen = DYOGetRemoteExpanderHB();
  if (seen == -1) {
    DYO_ERR("Failed to check if remote is available by expander heartbeat");
    return -1;
  }
  if (seen == 1 && DYOGetRemoteRole() != DYO_ROLE_JUNIOR) {
    DYO_NOTICE("Detected the expander heartbeat.");
    return 0;
  }
  if (DYOGetLocalRole() == DYO_ROLE_PASSIVE)
    DYO_ERR("Taking over from a lost partner is not available in this build");
  return 0;
}
int HandleVolumeCrash(DYO_MSG* msg) { return NotAvailable("a volume crash", msg); }
int HandleNetLinkChanged(DYO_MSG* msg) { return NotAvailable("a network link change", msg); }
int HandleServiceChanged(DYO_MSG* msg) { return NotAvailable("a service change", msg); }
int DYOHandleUpgradeTimeout(DYO_MSG* msg) { return NotAvailable("an upgrade time-out", msg); }
