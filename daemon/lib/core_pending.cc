// Stand-ins for core queries not in this tree yet: each says so and fails.
#include "daemon/lib/core_pending.h"

#include "platform/log.h"

extern "C" int DYOCheckHealthyStatus(int* /*out*/) {
  DYO_ERR("HealthyStatus: the healthy status evaluation is not available in this build");
  return -1;
}

extern "C" int DYOConsoleOutput(const char* text) {
  DYO_NOTICE("Console output is not available in this build: %s", text != nullptr ? text : "");
  return -1;
}

extern "C" int DYOGetRemoteSerialNumber(char* /*buf*/, int /*size*/) {
  DYO_ERR("Reading the partner's serial from the configuration is not available in this build");
  return -1;
}
