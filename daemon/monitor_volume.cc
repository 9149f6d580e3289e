// The volume and hardware monitor is not in this build.
#include "daemon/monitors.h"
#include "node/not_available.h"

void DYOMonitorVolumeStatus() { DYOIdleNotAvailable("The volume monitor"); }
