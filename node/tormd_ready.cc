// Readiness of the hardware monitor daemon: whether it answers now.
#include "node/platform_board.h"
#include "platform/hw_monitor.h"

extern "C" int KIVOIsTormdReady(void) { return dyo::hwmon::Ready() ? 1 : 0; }
