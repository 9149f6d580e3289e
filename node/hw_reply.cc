/*
 * Packs and unpacks the fixed 256-byte reply record that carries a partner's outcome and reason in
 * a message's data. On the return pass it turns the partner's outcome, plus any record the partner
 * sent back, into the requester's answer. PutReply writes a record, ReadReply checks one that was
 * received, and ReturnOutcome uses both.
 */
#include "node/hw_reply.h"

#include <algorithm>
#include <cstring>

#include "core/peer_text.h"
#include "node/mgr_handlers.h"
#include "platform/log.h"

namespace dyo::hw {

void PutReply(DYO_MSG* msg, int32_t partner, const std::string& reason) {
  DYO_HW_REPLY reply{};
  reply.partner = partner;
  // The reason keeps at most 251 bytes, so the zeroed last byte of the field always ends it.
  const size_t n = std::min(reason.size(), sizeof reply.reason - 1);
  std::memcpy(reply.reason, reason.data(), n);
  std::memcpy(msg->data, &reply, sizeof reply);
  msg->dataSize = sizeof reply;
}

std::optional<DYO_HW_REPLY> ReadReply(const void* data, size_t size) {
  if (data == nullptr || size != sizeof(DYO_HW_REPLY)) return std::nullopt;
  DYO_HW_REPLY reply;
  std::memcpy(&reply, data, sizeof reply);
  // Only the four DYO_HW_* values, 1 through 4, are accepted.
  if (reply.partner < DYO_HW_PARTNER_DONE || reply.partner > DYO_HW_LOCAL_FAILED) return std::nullopt;
  peer::CleanField(reply.reason);
  return reply;
}

int ReturnOutcome(DYO_MSG* msg) {
  // The size is clamped to the data buffer, so a dataSize larger than the buffer cannot make
  // ReadReply read past it.
  const auto reply = ReadReply(msg->data, std::min<size_t>(msg->dataSize, sizeof msg->data));
  if (DYOPartnerOutcome(msg) == 0) {
    // A partner that had nothing to do says why; otherwise it did it.
    if (reply && reply->partner == DYO_HW_PARTNER_NOT_ASKED)
      PutReply(msg, DYO_HW_PARTNER_NOT_ASKED, reply->reason);
    else
      msg->dataSize = 0;
    return 0;
  }
  const std::string why = reply && reply->partner == DYO_HW_PARTNER_FAILED && reply->reason[0] != '\0'
                              ? std::string(reply->reason)
                              : "the partner could not be reached";
  DYO_ERR("Remote failed: %s", why.c_str());
  PutReply(msg, DYO_HW_PARTNER_FAILED, why);
  return -1;
}

}  // namespace dyo::hw
