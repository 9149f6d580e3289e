// Readiness of the hardware monitor daemon. No hardware monitor daemon is
// reachable in this build, so it is never reported ready.
#include <atomic>

#include "node/platform_board.h"
#include "platform/log.h"

extern "C" int KIVOIsTormdReady(void) {
  static std::atomic<bool> said{false};
  if (!said.exchange(true))
    DYO_NOTICE("The hardware monitor daemon readiness is not available in this build");
  return 0;
}
