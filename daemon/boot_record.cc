/*
 * Builds partner requests stamped with this node's serial, a new message number and the send time,
 * and puts finished records on the to-partner queue. NewPeerRequest hands back an owned, zeroed
 * record or nullptr, and SendToPartner only enqueues, so a caller builds first and sends second.
 */
#include "daemon/boot_record.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <new>

#include "core/mgr_client.h"
#include "core/serial_number.h"
#include "messaging/msg_queue.h"
#include "platform/log.h"

namespace dyo::boot {

std::unique_ptr<DYO_MSG> NewPeerRequest(DYOCmd cmd, const char* processName, bool waitResponse,
                                        const void* data, uint32_t size) {
  std::unique_ptr<DYO_MSG> msg(new (std::nothrow) DYO_MSG{});
  if (!msg) {
    DYO_ERR("Failed to calloc");
    return nullptr;
  }
  // Size may not exceed the data field, and a nonzero size needs a source; size 0 with null data
  // is accepted and copies nothing.
  if (size > sizeof msg->data || (size > 0 && data == nullptr)) {
    DYO_ERR("Bad parameter");
    return nullptr;
  }
  if (DYOGetOriginalSerialNumber(msg->sn, sizeof msg->sn) != 0 || msg->sn[0] == '\0') {
    DYO_ERR("Failed to get serial");
    return nullptr;
  }
  msg->msgIdn = DYOGetMsgIdenticalID();
  msg->isRequest = 1;
  msg->waitResponse = waitResponse ? 1 : 0;
  msg->commandType = DYOCmdId(cmd);
  // The record was zeroed on allocation and at most one byte less than the field is copied, so the
  // name stays terminated.
  std::strncpy(msg->processName, processName, sizeof msg->processName - 1);
  if (size > 0) std::memcpy(msg->data, data, size);
  msg->dataSize = size;
  msg->sendTime = time(nullptr);
  return msg;
}

bool SendToPartner(const DYO_MSG& msg) {
  if (DYOSendMsgToQueue(DYO_QUEUE_TO_REMOTE, &msg) != 0) {
    DYO_ERR("Failed to send message: %s", strerror(errno));
    return false;
  }
  return true;
}

}  // namespace dyo::boot
