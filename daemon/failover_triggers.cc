// The failover and takeover triggers are not in this build: each event is
// logged as not handled and reported as a failure.
#include "daemon/failover_triggers.h"

#include "platform/log.h"

namespace {
int NotAvailable(const char* what, const DYO_MSG* msg) {
  DYO_ERR("Handling %s (command %u) is not available in this build", what, msg->commandType);
  return -1;
}
}  // namespace

int HandleRemoteHeartbeatStatusChanged(DYO_MSG* msg) { return NotAvailable("a heartbeat change", msg); }
int HandleVolumeCrash(DYO_MSG* msg) { return NotAvailable("a volume crash", msg); }
int HandleNetLinkChanged(DYO_MSG* msg) { return NotAvailable("a network link change", msg); }
int HandleServiceChanged(DYO_MSG* msg) { return NotAvailable("a service change", msg); }
int DYOHandleUpgradeTimeout(DYO_MSG* msg) { return NotAvailable("an upgrade time-out", msg); }
