/*
 * Rewrites the data of a forwarded record that comes back, so it holds a reason for the requester.
 * KeepPartnerReason takes a non-empty payload shorter than `sent_size` as the partner's text,
 * bounded by the field and kReasonMax; otherwise it uses `no_answer`. Both functions clear the
 * whole data field before move::PutReason writes.
 */
#include "node/peer_answer.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "core/peer_text.h"
#include "node/role_move.h"
#include "platform/log.h"

namespace dyo::peer {
namespace {

// The longest reason kept from the partner.
constexpr size_t kReasonMax = 255;

}  // namespace

void KeepPartnerReason(DYO_MSG* msg, uint32_t sent_size, const std::string& no_answer) {
  std::string reason;
  if (msg->dataSize > 0 && msg->dataSize < sent_size) {
    const size_t size = std::min<size_t>(msg->dataSize, sizeof msg->data);
    reason = Text(std::string_view(msg->data, size), kReasonMax);
  }
  std::memset(msg->data, 0, sizeof msg->data);
  move::PutReason(msg, reason.empty() ? no_answer : reason);
}

int Refuse(DYO_MSG* msg, const std::string& reason) {
  DYO_ERR("%s", reason.c_str());
  std::memset(msg->data, 0, sizeof msg->data);
  move::PutReason(msg, reason);
  return -1;
}

}  // namespace dyo::peer
