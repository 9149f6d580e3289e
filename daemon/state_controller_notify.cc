// Notifications from the state controller to the partner: this node's handler
// is ready, its boot is done (and again), and the request that the partner
// check whether this node must be recovered from it.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "core/mgr_client.h"
#include "core/serial_number.h"
#include "core/status_queries.h"
#include "daemon/lib/process.h"
#include "daemon/state_controller.h"
#include "daemon/state_controller_state.h"
#include "messaging/msg_queue.h"
#include "node/command_table.h"
#include "node/heartbeat.h"
#include "node/recover_internal.h"
#include "platform/log.h"

namespace dyo::sc {
namespace {

// Boot-done payload: the local serial and the local role.
struct BootDoneData {
  char sn[DYO_MSG_SN_SIZE];
  int32_t role;
};
static_assert(sizeof(BootDoneData) == 40);
static_assert(offsetof(BootDoneData, sn) == 0);
static_assert(offsetof(BootDoneData, role) == 36);

// The partner is not on the expander: stop retrying this notification.
bool PartnerSeen(Retry retry) {
  if (DYOGetRemoteExpanderHB() == 1) return true;
  DYO_NOTICE("Remote is not found by expander HB");
  State& s = S();
  if (DYOPthreadLock(&s.retryMutex[retry], kMutexTries) != 0) {
    DYO_ERR("Failed to get lock");
    return false;
  }
  s.retryCounter[retry] = -1;
  DYOPthreadUnLock(&s.retryMutex[retry]);
  return false;
}

// Sends a notification and waits one second; a time-out counts as sent, the
// partner's answer arrives later as a result.
int SendNotice(DYOCmd cmd, const void* data, uint32_t size) {
  DYO_MGR_REQ req{};
  req.commandType = DYOCmdId(cmd);
  req.dataIn = const_cast<void*>(data);
  req.dataInSize = size;
  req.waitResponse = 1;
  req.timeout = 1;
  const int ret = DYOSendReqToMgr(&req);
  if (req.dataOut != nullptr) free(req.dataOut);
  if (ret == 0 || ret == -3) return 0;
  DYO_ERR("Failed to send request: %d, ret = %d", static_cast<int>(DYOCmdId(cmd)), ret);
  return -1;
}

}  // namespace
}  // namespace dyo::sc

using namespace dyo::sc;

int NotifyRemoteHandlerReady() {
  if (!PartnerSeen(kRetryHandlerReady)) return -1;
  return SendNotice(DYOCmd::NotifyRemoteHandlerReady, nullptr, 0);
}

int NotifyRemoteBootDone() {
  if (!PartnerSeen(kRetryBootDone)) return -1;
  BootDoneData data{};
  if (DYOGetOriginalSerialNumber(data.sn, sizeof data.sn) != 0 || data.sn[0] == '\0') {
    DYO_ERR("Failed to get sn");
    return -1;
  }
  data.role = DYOGetLocalRole();
  return SendNotice(DYOCmd::NotifyRemoteBootDone, &data, sizeof data);
}

int NotifyRemoteBootDoneResend() { return SendNotice(DYOCmd::NotifyRemoteBootDoneResend, nullptr, 0); }

int AskRemoteToCheckIfRecover() {
  std::unique_ptr<DYO_MSG> msg(new (std::nothrow) DYO_MSG{});
  if (!msg) {
    DYO_ERR("Failed to calloc");
    return -1;
  }
  // The recovery question: this node's identity record (versions and serial).
  DYO_NODE_IDENTITY data{};
  if (!dyo::recover::FillLocalIdentity(&data, dyo::recover::kVersionAndSerial)) return -1;
  msg->msgIdn = DYOGetMsgIdenticalID();
  msg->isRequest = 1;
  msg->waitResponse = 1;
  std::memcpy(msg->sn, data.sn, sizeof msg->sn);
  std::memcpy(msg->data, &data, sizeof data);
  msg->dataSize = sizeof data;
  msg->commandType = DYOCmdId(DYOCmd::AskRemoteToChkIfRecover);
  std::strncpy(msg->processName, "RECOVER REMOTE", sizeof msg->processName - 1);
  msg->sendTime = time(nullptr);
  if (DYOSendMsgToQueue(DYO_QUEUE_LOCAL_HANDLER, msg.get()) != 0) {
    DYO_ERR("Failed to send message: %s", strerror(errno));
    return -1;
  }
  return 0;
}
