// The heartbeat and synchronisation monitors are not in this build.
#include "daemon/monitors.h"
#include "node/not_available.h"

void DYOMonitorHeartbeat() { DYOIdleNotAvailable("The heartbeat monitor"); }
void DYOMonitorAndSendInfoToRemote() {
  DYOIdleNotAvailable("The status and configuration synchronisation monitor");
}
