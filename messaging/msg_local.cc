// Whether a record was created on this node: its `sn` against the node's own
// serial number, compared exactly (letter case counts).
#include <cstring>

#include "core/serial_number.h"
#include "messaging/msg_queue.h"
#include "platform/log.h"

extern "C" int DYOIsMsgFromLocal(const void* msgText) {
  if (msgText == nullptr) {
    DYO_ERR("Error parameter");
    return 0;
  }
  char local[DYO_MSG_SN_SIZE] = {};
  if (DYOGetOriginalSerialNumber(local, sizeof local) != 0 || local[0] == '\0') {
    DYO_ERR("Failed to get sn");
    return 0;
  }
  // The text starts 8 bytes into the record; the record may come straight
  // from a frame, so its `sn` is read only within its field.
  const char* sn = static_cast<const char*>(msgText) + (offsetof(DYO_MSG, sn) - offsetof(DYO_MSG, isRequest));
  const void* end = std::memchr(sn, '\0', DYO_MSG_SN_SIZE);
  if (end == nullptr) return 0;
  return std::strcmp(sn, local) == 0 ? 1 : 0;
}
