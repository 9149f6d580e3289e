// Waking the partner over the network. The network tool that sends the
// wake-on-LAN packet is not in this build.
#include "node/heartbeat.h"
#include "platform/log.h"

extern "C" int DYOWakeUpRemote(void) {
  DYO_ERR("Waking up the partner is not available in this build");
  return -1;
}
