// Placeholder until the MAC list update lands in this tree: a weak
// definition, so the update's own (strong) definition replaces it when both
// are built. Remove this file once node/ha_conf_update.cc is here.
#include "node/ha_conf_update.h"
#include "platform/log.h"

extern "C" __attribute__((weak)) int DYOUpdateHAConf(void) {
  DYO_NOTICE("The ha.conf MAC list update is not in this build");
  return 0;
}
