/*
 * Answers two questions about this node's state: whether the installation flag file exists under
 * the node's root, and whether the locally stored boot stage equals the done stage.
 */
#include "node/role_queries.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/dyo_types.h"
#include "core/status_store.h"
#include "platform/log.h"
#include "platform/paths.h"

extern "C" int DYOIsInstalling(void) {
  const std::string flag = dyo::RootPath("/tmp/.dyo.is.installing");
  return access(flag.c_str(), F_OK) == 0 ? 1 : 0;
}

extern "C" int DYOIsBootDone(void) {
  char stage[4] = {};
  if (DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_BOOT_STAGE, stage, sizeof stage) != 1) {
    DYO_ERR("Failed to get boot status");
    return -1;
  }
  return std::atoi(stage) == DYO_BOOT_STAGE_DONE ? 1 : 0;
}
