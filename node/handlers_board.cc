// Commands that wait for or load board services: the hardware monitor
// daemon's readiness on a passive node and the user-interface information on
// the active node.
#include <cstdint>
#include <cstring>

#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "node/mgr_handlers.h"
#include "node/platform_board.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace {
constexpr int kTormdPatience = 60;  // failed polls before the one reminder line
}

int DYOHandleCheckTormdServiceReady(DYO_MSG* /*msg*/) {
  if (DYOGetLocalRole() != DYO_ROLE_PASSIVE) {
    DYO_ERR("Only passive mode can check tormd");
    return -1;
  }
  int failed = 0;
  while (KIVOIsTormdReady() == 0) {
    ++failed;
    if (failed == kTormdPatience) DYO_ERR("Retry %d to wait tormd ready, keep retrying", kTormdPatience);
    dyo::SleepFor(dyo::timing::kRetryInterval);
  }
  if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_TORMD_READY, "yes") != 0)
    DYO_ERR("Failed to set that tormd is ready to ha status");
  if (failed > kTormdPatience) DYO_NOTICE("Successfully to check tormd ready but spend %d sec(s)", failed);
  return 0;
}

int DYOHandleLoadUIInfo(DYO_MSG* msg) {
  if (msg->dataSize != 4) {
    DYO_ERR("Bad data in size");
    return -1;
  }
  if (DYOGetLocalRole() != DYO_ROLE_ACTIVE) {
    DYO_ERR("Get load ui info on not active role");
    return -1;
  }
  int32_t what = 0;
  std::memcpy(&what, msg->data, sizeof what);
  if (DYOUILoadUI(what) < 0) {
    DYO_ERR("Failed to load ui");
    return -1;
  }
  return 0;
}
