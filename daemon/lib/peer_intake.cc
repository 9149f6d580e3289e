/*
 * Takes one partner frame through three gates in order: decryption, the record check and route,
 * then the shared replay window. Only a kFresh verdict yields the route's queue; every other
 * outcome returns 0. Replay refusals go through LogRefused, which reports at most once per scaled
 * interval on the steady clock. It keeps logged_, last_log_ and held_back_ per instance and counts
 * the drops it holds back for the next report.
 */
#include "daemon/lib/peer_intake.h"

#include "daemon/lib/comm_record_check.h"
#include "messaging/frame_seal.h"
#include "messaging/msg_crypt.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace dyo::comm {

PeerIntake::PeerIntake(std::string_view local_sn, std::string_view remote_sn, SharedReplayWindow& window)
    : local_sn_(local_sn), remote_sn_(remote_sn), window_(window) {}

int PeerIntake::Take(const uint8_t* frame, DYO_MSG* msg, int64_t now) {
  // Decryption failures are logged every time, without the rate limit.
  if (DYODecryptMsgNet(frame, msg) != 0) {
    DYO_ERR("Failed to decrypt, DROP MSG!");
    return 0;
  }
  const RecordRoute route = CheckAndRouteRecord(msg, local_sn_, remote_sn_);
  // A refused record returns before the window is consulted, so its tag is never stored.
  if (route.verdict != RecordVerdict::kAccepted) return 0;
  // Requests and heartbeats carry the partner's stamp; a reply carries the
  // stamp of our own request.
  const StampClock clock = msg->isRequest == 1 ? StampClock::kPartner : StampClock::kLocal;
  // The tag comes from the sealed frame, so the same record sealed again gets a new tag and counts
  // as new.
  const ReplayVerdict verdict = window_.Admit(link::SealTagOf(frame), clock, msg->sendTime, now, remote_sn_);
  if (verdict == ReplayVerdict::kFresh) return route.queue;
  LogRefused(*msg, verdict);
  return 0;
}

void PeerIntake::LogRefused(const DYO_MSG& msg, ReplayVerdict verdict) {
  const auto at = MonotonicNow();
  // The first refusal is always logged; later ones inside the interval are only counted.
  if (logged_ && at - last_log_ < Scaled(timing::kPeerReplayLogInterval)) {
    ++held_back_;
    return;
  }
  // sn was NUL-terminated by the record check.
  if (verdict == ReplayVerdict::kRepeat) {
    DYO_ERR(
        "Dropped a repeated record from the partner link (sn %.35s, command %u, msgIdn %lld, %s): already "
        "taken; %u more dropped since the last report",
        msg.sn, msg.commandType, static_cast<long long>(msg.msgIdn), msg.isRequest == 1 ? "request" : "reply",
        held_back_);
  } else {
    DYO_ERR(
        "Dropped a stale record from the partner link (sn %.35s, command %u, msgIdn %lld, %s): sent at %lld, "
        "too old (newest partner stamp %lld); %u more dropped since the last report",
        msg.sn, msg.commandType, static_cast<long long>(msg.msgIdn), msg.isRequest == 1 ? "request" : "reply",
        static_cast<long long>(msg.sendTime), static_cast<long long>(window_.partner_newest()), held_back_);
  }
  logged_ = true;
  last_log_ = at;
  // Reset so the next report counts only the drops made since this one.
  held_back_ = 0;
}

}  // namespace dyo::comm
