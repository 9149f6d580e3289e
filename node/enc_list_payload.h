// Host enclosure records in a command's payload: one record (a node's own
// chain) or two (a pair: the sender's, then the other node's), copied out
// of and into the unaligned payload bytes.
#pragma once

#include <cstdint>

#include "messaging/dyo_msg.h"
#include "node/enc_list_info.h"

namespace dyo::hw {

inline constexpr uint32_t kOneRecord = sizeof(DYO_ENC_LIST_INFO);
inline constexpr uint32_t kTwoRecords = 2 * sizeof(DYO_ENC_LIST_INFO);
static_assert(kTwoRecords <= DYO_MSG_DATA_SIZE);

struct RecordPair {
  DYO_ENC_LIST_INFO first{};
  DYO_ENC_LIST_INFO second{};
};

// The records of the payload; the second is zero unless the payload holds two.
RecordPair TakePair(const DYO_MSG* msg);

// The payload becomes `first` (and `second` when given), its size one or two
// records.
void PutRecords(DYO_MSG* msg, const DYO_ENC_LIST_INFO* first, const DYO_ENC_LIST_INFO* second);

}  // namespace dyo::hw
