// The peer-communication daemon's main. The sender and receiver of the peer
// link are not built yet: the daemon says so and exits with failure.
#include "daemon/daemon_entry.h"
#include "platform/log.h"

extern "C" int KIVODYOCommDaemonMain(int argc, char** argv) {
  (void)argc;
  (void)argv;
  DYO_ERR("The peer link is not available in this build");
  return 255;
}
