/*
 * Implements the receiver's record check. Text fields are cut first, so sn reads as a bounded
 * string. Size, serial and direction are then checked in that order; the first failure decides the
 * verdict, with queue 0.
 */
#include "daemon/lib/comm_record_check.h"

#include <cstring>

#include "messaging/msg_bounds.h"
#include "node/command_table.h"
#include "platform/log.h"

namespace dyo::comm {
namespace {

// An empty serial stands for an unknown one and never matches, not even an empty sn.
bool SameSerial(std::string_view sn, std::string_view serial) { return !serial.empty() && sn == serial; }

}  // namespace

RecordRoute CheckAndRouteRecord(DYO_MSG* msg, std::string_view localSn, std::string_view remoteSn) {
  msg::TerminateTextFields(msg);
  const std::string_view sn(msg->sn, strnlen(msg->sn, sizeof msg->sn));
  // The serials are printed with a width limit: they come from outside.
  const int local_w = static_cast<int>(localSn.size());
  const int remote_w = static_cast<int>(remoteSn.size());

  if (!msg::HasValidDataSize(*msg)) {
    DYO_ERR("Bad data size %u of received msg (command = %u), DROP MSG!", msg->dataSize, msg->commandType);
    return {RecordVerdict::kBadDataSize, 0};
  }
  const bool from_remote = SameSerial(sn, remoteSn);
  const bool from_local = SameSerial(sn, localSn);
  if (!from_remote && !from_local) {
    DYO_ERR(
        "Msg is from another HA cluster? DROP MSG! msgSN = %.35s, localSN = %.*s, remoteSN = %.*s, command = "
        "%d",
        msg->sn, local_w, localSn.data(), remote_w, remoteSn.data(), static_cast<int>(msg->commandType));
    return {RecordVerdict::kForeignSerial, 0};
  }
  // isRequest must be exactly 1 or 0; any other value, 7 for instance, fails both tests and is
  // refused as the wrong direction.
  const bool request_ok = msg->isRequest == 1 && from_remote;
  const bool reply_ok = msg->isRequest == 0 && from_local;
  if (!request_ok && !reply_ok) {
    DYO_ERR("Msg with isRequest %d and SN %.35s goes the wrong way, DROP MSG! command = %d", msg->isRequest,
            msg->sn, static_cast<int>(msg->commandType));
    return {RecordVerdict::kWrongDirection, 0};
  }
  // This test comes after the direction check, so a heartbeat carrying the local serial is refused
  // rather than routed to the heartbeat queue.
  if (msg->commandType == DYOCmdId(DYOCmd::NetHeartbeat))
    return {RecordVerdict::kAccepted, DYO_QUEUE_HEARTBEAT};
  return {RecordVerdict::kAccepted, msg->isRequest == 1 ? DYO_QUEUE_MGR_REQUEST : DYO_QUEUE_FROM_REMOTE};
}

}  // namespace dyo::comm
