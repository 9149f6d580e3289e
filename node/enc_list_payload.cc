/*
 * Copies host enclosure records between a message payload and aligned structs with memcpy.
 * TakePair reads as many whole records as dataSize covers and leaves the rest zeroed. PutRecords
 * zeroes room for two records before writing one or two.
 */
#include "node/enc_list_payload.h"

#include <cstring>

namespace dyo::hw {

RecordPair TakePair(const DYO_MSG* msg) {
  RecordPair p;
  if (msg->dataSize >= kOneRecord) std::memcpy(&p.first, msg->data, kOneRecord);
  if (msg->dataSize >= kTwoRecords) std::memcpy(&p.second, msg->data + kOneRecord, kOneRecord);
  return p;
}

void PutRecords(DYO_MSG* msg, const DYO_ENC_LIST_INFO* first, const DYO_ENC_LIST_INFO* second) {
  std::memset(msg->data, 0, kTwoRecords);
  std::memcpy(msg->data, first, kOneRecord);
  msg->dataSize = kOneRecord;
  if (second != nullptr) {
    std::memcpy(msg->data + kOneRecord, second, kOneRecord);
    msg->dataSize = kTwoRecords;
  }
}

}  // namespace dyo::hw
