// The network monitor is not in this build.
#include "daemon/monitors.h"
#include "node/not_available.h"

void DYOMonitorNetStatus() { DYOIdleNotAvailable("The network monitor"); }
