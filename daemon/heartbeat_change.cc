// The state controller's handling of a change in the partner's heartbeats
// (command 2 from this node's heartbeat monitor): forget the partner's
// readiness when every heartbeat is lost, re-evaluate the pair's health, and
// send the partner the notices it missed when it comes back, and on a lost
// partner hand over to the takeover decision.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "daemon/failover_triggers.h"
#include "daemon/lib/process.h"
#include "daemon/state_controller.h"
#include "daemon/state_controller_state.h"
#include "daemon/trigger_probes.h"
#include "messaging/msg_queue.h"
#include "platform/log.h"

namespace {

using dyo::sc::Retry;

struct Bits {
  uint32_t now;
  uint32_t before;
};

// The record's bits, or bits derived from the status when it has none.
bool ReadBits(const DYO_MSG* msg, Bits* bits) {
  if (msg->dataSize == 8) {
    std::memcpy(&bits->now, msg->data, 4);
    std::memcpy(&bits->before, msg->data + 4, 4);
    return true;
  }
  if (msg->dataSize != 0) {
    DYO_ERR("data in size error: %d", static_cast<int>(msg->dataSize));
    return false;
  }
  bits->now = static_cast<uint32_t>(dyo::trig::FreshHeartbeatBits());
  bits->before = bits->now;
  return true;
}

// Every heartbeat lost: the partner has to boot and report ready again.
void ForgetPartner() {
  const int status = DYOGetRemoteBootDoneStatus();
  int value = 4;
  if (status == 0xff) {
    DYO_ERR("Error: remote boot done status is unknown");
  } else {
    value = (status & ~1) | 4;
  }
  const std::string text = std::to_string(value);
  if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_REMOTE_BOOT_DONE_STATUS, text.c_str()) != 0)
    DYO_ERR("Failed to set %s to DYO_STATUS_REMOTE_BOOT_DONE_STATUS", text.c_str());
  if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_REMOTE_HANDLER_READY, "no") != 0)
    DYO_ERR("Failed to set status DYO_STATUS_IS_REMOTE_HANDLER_READY");
  if (DYORemoveHAStatus(DYO_NODE_REMOTE, DYO_STATUS_HOST_DYO_IP) != 0)
    DYO_ERR("Failed to remove status DYO_STATUS_HOST_DYO_IP of remote");
}

// True when the partner acknowledged the notice of `retry`.
bool Acknowledged(Retry retry) {
  dyo::sc::State& s = dyo::sc::S();
  if (DYOPthreadLock(&s.retryMutex[retry], dyo::sc::kMutexTries) != 0) {
    DYO_ERR("Failed to get lock");
    return false;
  }
  const bool acked = s.retryCounter[retry] == -1;
  DYOPthreadUnLock(&s.retryMutex[retry]);
  return acked;
}

// The partner came back: it may have restarted and missed both notices.
void ResendNotices() {
  if (DYOGetLocalBootStage() == DYO_BOOT_STAGE_DONE && Acknowledged(dyo::sc::kRetryBootDone) &&
      NotifyRemoteBootDoneResend() != 0)
    DYO_ERR("Failed to resend remote boot done");
  if (DYOIsLocalHandlerReady() != 0 && Acknowledged(dyo::sc::kRetryHandlerReady) &&
      NotifyRemoteHandlerReady() != 0)
    DYO_ERR("Failed to resend remote handler ready");
}

// A role move already under way leaves the decision alone. The active keeps
// every move as a reason; on the passive a switchover or failover is the
// partner's (it marks this node too, then demotes itself, and this node has
// to take over), so only a takeover of its own blocks another.
bool MoveBlocksDecision() {
  const uint64_t status = DYOGetRuntimeStatus();
  if (DYOGetLocalRole() == DYO_ROLE_PASSIVE) return DYO_RUNTIME_PAIR_OP(status) == DYO_OP_TAKEOVER;
  return DYOIsNowSwitchoverFailoverTakeover(status) != 0;
}

void LogChannels(uint32_t bits) {
  if ((bits & 1) == 0) DYO_INFO("Net hb unavailable, but expander hb exist");
  if ((bits & 2) == 0) DYO_INFO("Expander hb unavailable, but net hb exist");
  if (bits == 3) DYO_NOTICE("All hb status normal");
}

}  // namespace

int HandleRemoteHeartbeatStatusChanged(DYO_MSG* msg) {
  // Only this node's heartbeat monitor reports what it sees of the partner;
  // a record from the partner would let it speak for itself.
  if (DYOIsMsgFromLocal(&msg->isRequest) == 0) {
    DYO_ERR("Refused a heartbeat change sent by the partner");
    return -1;
  }
  Bits bits{};
  if (!ReadBits(msg, &bits)) return -1;
  if (bits.now == 0) ForgetPartner();
  if (MoveBlocksDecision()) return 0;
  if (DYOCheckHealthyStatus(nullptr) != 0) DYO_ERR("Failed to check runtime status");
  if (bits.now == 0 || DYOGetRemoteRole() == DYO_ROLE_JUNIOR) {
    DYO_NOTICE("Heartbeat all unavailable or remote in junior: %d", static_cast<int>(bits.now));
    if (DYOTriggerOnLostPartner() != 0) return -1;
  } else {
    LogChannels(bits.now);
  }
  if (bits.before == 0 && bits.now != 0) ResendNotices();
  return 0;
}
