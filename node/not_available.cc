/*
 * Logs once that the routine is absent, then blocks in pause() for good.
 */
#include "node/not_available.h"

#include <unistd.h>

#include "platform/log.h"

void DYOIdleNotAvailable(const char* what) {
  DYO_NOTICE("%s is not available in this build; this process stays idle", what);
  for (;;) pause();
}
