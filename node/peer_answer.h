// What the return pass of a forwarded command makes of the partner's answer
// when the partner failed: the partner puts its reason into the data as a
// short text; a record the peer link failed back still carries what the
// origin sent. Commands whose origin always sends exactly `sent_size` bytes
// tell the two apart by the size, and the origin's data (a password hash, a
// command line) never goes back to the requester as if it were an answer.
#pragma once

#include <cstdint>
#include <string>

#include "messaging/dyo_msg.h"

namespace dyo::peer {

// Replaces the record's data with the reason for the requester: the
// partner's text when it sent one (shorter than `sent_size`), else
// `no_answer`. Every byte of the data field is cleared first.
void KeepPartnerReason(DYO_MSG* msg, uint32_t sent_size, const std::string& no_answer);

// The peer pass's refusal: logs `reason` and puts it into the data for the
// origin. Returns -1 (the handler's failure).
int Refuse(DYO_MSG* msg, const std::string& reason);

}  // namespace dyo::peer
