// The receiver's checks on a record opened from a partner frame, and the
// queue it goes to: bounds of the fields, the cluster's serials, the
// direction (requests from the partner, replies to us) and the routing.
#pragma once

#include <string_view>

#include "messaging/dyo_msg.h"

namespace dyo::comm {

// Why a record was refused, or kAccepted.
enum class RecordVerdict {
  kAccepted,
  kBadDataSize,     // dataSize above DYO_MSG_DATA_SIZE
  kForeignSerial,   // sn is neither node's serial (or a serial is unknown)
  kWrongDirection,  // a request not from the partner, a reply not for us, or neither
};

struct RecordRoute {
  RecordVerdict verdict = RecordVerdict::kAccepted;
  int queue = 0;  // DYO_QUEUE_* when accepted
};

// Makes `msg` safe to read (sn and processName NUL-terminated within their
// widths) and decides: accepted records go to queue 7 (network heartbeat),
// 1 (request) or 6 (reply). A request must carry the partner's serial, a
// reply the local serial; an empty serial matches nothing. Logs every drop.
RecordRoute CheckAndRouteRecord(DYO_MSG* msg, std::string_view localSn, std::string_view remoteSn);

}  // namespace dyo::comm
