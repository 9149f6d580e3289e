// Loading the local network status. The interface enumeration of the network
// SDK is not in this build: nothing is recorded, so the interface keys stay
// absent (readers treat them as unknown), and the call says so. It does not
// fail the manager's start, which needs no interface facts until the
// network monitors exist.
#include "node/net_status.h"
#include "platform/log.h"

extern "C" int DYOLoadNetStatus(void) {
  DYO_NOTICE("Loading the network status is not available in this build; no interface is recorded");
  return 0;
}
