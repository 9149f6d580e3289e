// A finished healthy-status word takes effect: it is stored, the state
// controller hears of an interface, service or volume failure it may act on,
// and the runtime status shows the word's health class.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/dyo_types.h"
#include "core/healthy_bits.h"
#include "core/mgr_client.h"
#include "core/status_store.h"
#include "daemon/lib/runtime_status.h"
#include "node/command_table.h"
#include "node/healthy_status.h"
#include "platform/log.h"

namespace {

using namespace dyo::healthy;

// Sends event `cmd` to the state controller without waiting.
void SendEvent(DYOCmd cmd) {
  DYO_MGR_REQ req{};
  req.commandType = DYOCmdId(cmd);
  if (DYOSendReqToMgr(&req) != DYO_MGR_REQ_OK) DYO_ERR("Failed to send command volume crash");
  if (req.dataOut != nullptr) {
    DYO_ERR("BUG: Get msgout from command");
    std::free(req.dataOut);
  }
}

// The events of `word`: only while no bit forbids a move of the active role
// and no move is already running.
void SendEvents(uint32_t word) {
  if ((word & kEventMask) == 0 || (word & kFailoverMask) != 0) return;
  if (DYOIsNowSwitchoverFailoverTakeover(DYOGetRuntimeStatus())) return;
  if (word & kActiveIfFailed) SendEvent(DYOCmd::NetLinkChanged);
  if (word & kActiveServiceFailed) SendEvent(DYOCmd::ServiceChanged);
  if (word & (kVolumeCrashedMoveable | kVolumeCrashedCacheMoveable)) SendEvent(DYOCmd::VolumeCrash);
}

}  // namespace

extern "C" int DYOValidateRuntimeStatus(uint32_t word) {
  int rc = 0;
  const std::string text = std::to_string(static_cast<int32_t>(word));
  char stored[64] = {};
  const int got = DYOGetHAStatus(DYO_NODE_HA, DYO_STATUS_HEALTHY_STATUS, stored, sizeof stored);
  if (got < 0) DYO_ERR("Failed to get healthy status from ha.status");
  stored[sizeof stored - 1] = '\0';
  if ((got != 1 || text != stored) &&
      DYOSetHAStatus(DYO_NODE_HA, DYO_STATUS_HEALTHY_STATUS, text.c_str()) != 0) {
    DYO_ERR("Failed to write ha healthy status to ha.status");
    rc = -1;
  }
  SendEvents(word);
  if (DYOSetRuntimeStatus(ClassOf(word)) != 0) {
    DYO_ERR("Failed to set runtime status");
    rc = -1;
  }
  return rc;
}
