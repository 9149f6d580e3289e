// The partner's fan mode (SetRemoteFanSpeed): the mode travels as its text
// in exactly 4 bytes and is checked on both sides; the partner waits a
// bounded time for its hardware monitor daemon, sets the mode and logs it.
#include <optional>

#include "core/fan_mode.h"
#include "core/status_queries.h"
#include "node/hw_reply.h"
#include "node/mgr_handlers.h"
#include "platform/clock.h"
#include "platform/event_log.h"
#include "platform/log.h"
#include "platform/timings.h"
#include "platform/tormd.h"

namespace {

// The system event of a changed fan mode.
constexpr unsigned long kFanModeEvent = 0x1110000b;

// Checks the daemon's readiness up to kTormdReadyChecks times, one
// kRetryInterval apart.
bool WaitTormdReady() {
  for (int check = 1;; ++check) {
    if (DYOIsTormdReady()) return true;
    if (check >= dyo::timing::kTormdReadyChecks) return false;
    dyo::SleepFor(dyo::timing::kRetryInterval);
  }
}

int SetFanMode(DYO_MSG* msg) {
  const std::optional<int> mode = dyo::fan::Decode(msg->data, msg->dataSize);
  if (!mode) {
    DYO_ERR("The data size is not matched");
    dyo::hw::PutReply(msg, DYO_HW_PARTNER_FAILED, "the partner took no fan mode from the request");
    return -1;
  }
  if (!WaitTormdReady()) {
    DYO_ERR("Waiting timeout, fail to notify tormd to set fan speed");
    dyo::hw::PutReply(msg, DYO_HW_PARTNER_FAILED, "the hardware monitor of the partner is not ready");
    return -1;
  }
  if (KIVOFanAdjustDualModeSet(*mode) < 0) {
    DYO_ERR("KIVOFanAdjustDualModeSet failed.");
    dyo::hw::PutReply(msg, DYO_HW_PARTNER_FAILED,
                      "the hardware monitor of the partner did not set the fan mode");
    return -1;
  }
  if (KIVOLogSet1(KIVO_LOG_TYPE_SETTING, 1, kFanModeEvent, dyo::fan::ModeName(*mode), "", "", "") != 0)
    DYO_ERR("Failed to log the fan mode %s", dyo::fan::ModeName(*mode));
  msg->dataSize = 0;
  return 0;
}

}  // namespace

int DYOHandleSetRemoteFanSpeed(DYO_MSG* msg) {
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      if (!dyo::fan::Decode(msg->data, msg->dataSize)) {
        DYO_ERR("The data size is not matched");
        dyo::hw::PutReply(msg, DYO_HW_LOCAL_FAILED, "the request holds no fan mode");
        return -1;
      }
      if (DYOIsRemoteAliveByExpanderHB()) {
        msg->sendToRemote = 1;
        return 0;
      }
      dyo::hw::PutReply(msg, DYO_HW_PARTNER_NOT_ASKED, "the partner is not seen on the expander heartbeat");
      return 0;
    case DYOPass::kPeer:
      return SetFanMode(msg);
    case DYOPass::kReturn:
      return dyo::hw::ReturnOutcome(msg);
  }
  return -1;
}
