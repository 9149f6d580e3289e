/*
 * Fills a monitor's queue message once and refreshes its number and send time before each send.
 * PrepareMonitorRecord clears the whole message, so it must run before StampMonitorRecord.
 */
#include "daemon/lib/monitor_record.h"

#include <cstring>
#include <ctime>

#include "core/mgr_client.h"
#include "core/serial_number.h"
#include "platform/log.h"

namespace dyo {

void PrepareMonitorRecord(DYO_MSG* msg, DYOCmd command, const char* process_name) {
  *msg = DYO_MSG{};
  msg->isRequest = 1;
  msg->waitResponse = 0;
  msg->commandType = DYOCmdId(command);
  if (DYOGetOriginalSerialNumber(msg->sn, sizeof msg->sn) != 0) DYO_ERR("Failed to get local sn");
  // The message was zeroed, so copying at most size-1 bytes leaves the name NUL-terminated even
  // when it is cut.
  std::strncpy(msg->processName, process_name, sizeof msg->processName - 1);
}

bool StampMonitorRecord(DYO_MSG* msg) {
  msg->msgIdn = DYOGetMsgIdenticalID();
  msg->sendTime = static_cast<int64_t>(time(nullptr));
  return msg->msgIdn > 0;
}

}  // namespace dyo
