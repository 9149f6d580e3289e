// Password synchronisation with the partner is not in this build.
#include "node/peer_sync.h"
#include "platform/log.h"

extern "C" int KIVODYOSyncPasswdToRemote(void) {
  DYO_ERR("Synchronising the password to the partner is not available in this build");
  return -1;
}
