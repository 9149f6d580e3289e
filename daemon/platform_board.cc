// The board services are not reachable in this build: every call fails and
// says so, and the manager's start goes on as it does when the board refuses.
// The boot step is the one the boot scripts record (the chassis' node agent
// plays them).
#include "daemon/platform_board.h"

#include "platform/chassis/boot_step.h"
#include "platform/log.h"

int KIVOHWExternalControl(int what, int, int) {
  DYO_NOTICE("Board external control 0x%x is not available in this build", what);
  return -1;
}

int KIVOSetRCPowerConfig(int) {
  DYO_NOTICE("Remote-control power configuration is not available in this build");
  return -1;
}

int KIVOBootStepGet() { return dyo::chassis::BootStep(); }

int KIVOEnableNtpServer() {
  DYO_NOTICE("The NTP server setting is not available in this build");
  return -1;
}
