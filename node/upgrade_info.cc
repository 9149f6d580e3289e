// Upgrade coordination is not in this build: ending an upgrade fails and says so.
#include "node/upgrade_info.h"

#include "platform/log.h"

extern "C" int DYOClearUpgradeInfo(void) {
  DYO_ERR("Clearing the upgrade information is not available in this build");
  return -1;
}
