// The cluster LED. The board's LED control is not reachable in this build, so
// every call fails and says so.
#include "daemon/lib/platform_led.h"

#include "platform/log.h"

extern "C" int KIVOLedDYOLedSet(int state) {
  DYO_NOTICE("The cluster LED control is not available in this build (state %d)", state);
  return -1;
}
