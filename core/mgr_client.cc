// DYOSendReqToMgr: one request to the manager over the local queues, with the
// matching of its reply and the failback of a request that got none in time.
#include "core/mgr_client.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "core/file_lock.h"
#include "core/mgr_request_record.h"
#include "core/serial_number.h"
#include "core/status_queries.h"
#include "messaging/dyo_msg.h"
#include "messaging/queue_key.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/poll_backoff.h"
#include "platform/timings.h"

namespace {

// The manager command that maintains the state controller's command locks.
constexpr uint32_t kMaintainStateCtrlLock = 40;

bool Preconditions(const DYO_MGR_REQ* req) {
  if (!KLIBCSupportDualhead()) {
    DYO_ERR("Twinhold is not supported on this model");
    return false;
  }
  if (!DYOIsManagerRunning()) {
    DYO_NOTICE("DYO Manager is not running. Message queue is not ready for send req");
    return false;
  }
  if (!DYOIsLocalHandlerReady()) {
    DYO_ERR("Local handler is not ready, but DYOSendReqToMgr() is called");
    return false;
  }
  if (req == nullptr) {
    DYO_ERR("Bad parameter");
    return false;
  }
  if (req->dataIn != nullptr && (req->dataInSize < 1 || req->dataInSize > DYO_MGR_REQ_MAX_DATA_IN)) {
    DYO_ERR("The input data with pointer(%lX), but size(%u) is out of bounds, command id:%u",
            static_cast<unsigned long>(reinterpret_cast<uintptr_t>(req->dataIn)), req->dataInSize,
            req->commandType);
    return false;
  }
  return true;
}

// Looks for the reply to `request` on the reply queue `queue_id` for `limit`
// + 1 seconds: at once, then after pauses that grow from a millisecond to a
// poll interval, so a quick reply is taken within a millisecond or two.
// 1 accepted, 0 none in time, -1 error.
int AwaitReply(int queue_id, const DYO_MSG& request, int64_t limit, DYO_MSG* reply) {
  dyo::PollBackoff backoff(dyo::timing::kReplyFirstLook, dyo::timing::kQueuePollInterval,
                           dyo::timing::kQueuePollInterval * (limit + 1));
  for (;;) {
    const ssize_t n = msgrcv(queue_id, reply, DYO_MSG_TEXT_SIZE, request.msgIdn, IPC_NOWAIT | MSG_NOERROR);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != ENOMSG) {
        DYO_ERR("Failed to receive response for command type :%d", static_cast<int>(request.commandType));
        return -1;
      }
      if (!backoff.Sleep()) return 0;
      continue;
    }
    if (reply->sendTime == request.sendTime && reply->commandType == request.commandType) return 1;
    DYO_NOTICE(
        "Send time is differecne with receive time, May be not the same message?(%ld, %ld). "
        "CommandType(%d,%d)",
        static_cast<long>(request.sendTime), static_cast<long>(reply->sendTime),
        static_cast<int>(request.commandType), static_cast<int>(reply->commandType));
  }
}

// Hands the accepted reply's payload to the caller. DYO_MGR_REQ_* result.
int TakeReply(const DYO_MSG& reply, DYO_MGR_REQ* req) {
  req->dataOutSize = reply.dataSize;
  if (reply.dataSize > DYO_MGR_REQ_MAX_DATA_OUT) return DYO_MGR_REQ_FAILED;
  if (reply.dataSize > 0) {
    void* out = std::malloc(reply.dataSize);
    if (out == nullptr) {
      DYO_ERR("Failed to calloc()");
      return DYO_MGR_REQ_ERROR;
    }
    std::memcpy(out, reply.data, reply.dataSize);
    req->dataOut = out;
  }
  return reply.result == 0 ? DYO_MGR_REQ_FAILED : DYO_MGR_REQ_OK;
}

// Only a command of a lock group holds a lock in the state controller; ask it
// to mark the command timed out and release that lock.
void FailbackTimeoutCommand(const DYO_MSG& request) {
  if (DYOGetCmdLockGroupID(static_cast<int>(request.commandType)) == DYO_CMD_LOCK_GROUP_NONE) return;
  DYO_LOCK_CMD_MAINTAIN payload{};
  payload.lockCmd = request.commandType;
  payload.msgIdn = request.msgIdn;
  payload.sendTime = request.sendTime;
  payload.action = DYO_LOCK_CMD_ACTION_TIMEOUT;
  DYO_MGR_REQ failback{};
  failback.commandType = kMaintainStateCtrlLock;
  failback.dataIn = &payload;
  failback.dataInSize = sizeof payload;
  if (DYOSendReqToMgr(&failback) != DYO_MGR_REQ_OK) {
    DYO_ERR("Failed to send msg to queue");
    DYO_ERR("Failed to failback timeout command");
  }
}

int SendReq(DYO_MGR_REQ* req) {
  if (!Preconditions(req)) return DYO_MGR_REQ_ERROR;
  req->dataOut = nullptr;
  req->dataOutSize = 0;
  std::unique_ptr<DYO_MSG> request(new (std::nothrow) DYO_MSG());
  std::unique_ptr<DYO_MSG> reply(new (std::nothrow) DYO_MSG());
  if (!request || !reply) {
    DYO_ERR("Failed to calloc");
    return DYO_MGR_REQ_ERROR;
  }
  const int request_queue = dyo::msg::OpenQueue(DYO_QUEUE_MGR_REQUEST);
  if (request_queue < 0 || !dyo::mgr::FillRequest(*req, request.get())) return DYO_MGR_REQ_ERROR;
  if (msgsnd(request_queue, request.get(), DYO_MSG_TEXT_SIZE, IPC_NOWAIT) != 0) {
    DYO_ERR("Failed to send message: %s", strerror(errno));
    return DYO_MGR_REQ_ERROR;
  }
  if (!req->waitResponse) return DYO_MGR_REQ_OK;

  const int reply_queue = dyo::msg::OpenQueue(DYO_QUEUE_LOCAL_REPLY);
  if (reply_queue < 0) return DYO_MGR_REQ_ERROR;
  const int64_t limit = req->timeout > 0 ? req->timeout : dyo::timing::kMgrReplyTimeout.count();
  const int got = AwaitReply(reply_queue, *request, limit, reply.get());
  if (got < 0) return DYO_MGR_REQ_ERROR;
  if (got == 0) {
    FailbackTimeoutCommand(*request);
    return DYO_MGR_REQ_TIMED_OUT;
  }
  return TakeReply(*reply, req);
}

}  // namespace

bool dyo::mgr::FillRequest(const DYO_MGR_REQ& req, DYO_MSG* msg) {
  msg->msgIdn = DYOGetMsgIdenticalID();
  msg->isRequest = 1;
  msg->waitResponse = req.waitResponse ? 1 : 0;
  if (DYOGetOriginalSerialNumber(msg->sn, sizeof msg->sn) != 0 || msg->sn[0] == '\0') {
    DYO_ERR("Failed to get sn");
    return false;
  }
  msg->commandType = req.commandType;
  if (req.dataIn != nullptr) {
    std::memcpy(msg->data, req.dataIn, req.dataInSize);
    msg->dataSize = req.dataInSize;
  }
  // The program path as started: the first string of the process's command line.
  const char* name = program_invocation_name;
  if (name == nullptr) {
    DYO_ERR("Get process name fialed");
  } else {
    std::strncpy(msg->processName, name, sizeof msg->processName - 1);
  }
  msg->sendTime = time(nullptr);
  return true;
}

extern "C" int DYOSendReqToMgr(DYO_MGR_REQ* req) { return SendReq(req); }
