// Bounds of a DYO_MSG that came from another process or from the partner:
// text fields terminated within their widths, payload size within the
// field. Header-only so every reader of records (queue receives, the peer
// link, the request client of the core library) applies the same rules.
#pragma once

#include "messaging/dyo_msg.h"

namespace dyo::msg {

// NUL-terminates `sn` and `processName` within their fields.
inline void TerminateTextFields(DYO_MSG* msg) {
  msg->sn[sizeof msg->sn - 1] = '\0';
  msg->processName[sizeof msg->processName - 1] = '\0';
}

// True when `dataSize` does not exceed the payload field.
inline bool HasValidDataSize(const DYO_MSG& msg) { return msg.dataSize <= DYO_MSG_DATA_SIZE; }

}  // namespace dyo::msg
