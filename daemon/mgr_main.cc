// The manager's main. The start sequence (run-time directory, status store,
// servers, boot procedure, state controller, handlers, monitors) is not built
// yet: the manager says so and fails its start instead of pretending.
#include "daemon/daemon_entry.h"
#include "platform/log.h"

extern "C" int KIVODYOMgrDaemonMain(int argc, char** argv) {
  (void)argv;
  if (argc != 2) {
    DYO_ERR("Usage: %s check_stage|junior_stage|active_stage", DYO_MGR_DAEMON_NAME);
    return 255;
  }
  DYO_ERR("The manager start sequence is not available in this build");
  DYO_ERR("HA manager is not running normally");
  return 255;
}
