// The dispatcher: one record at a time from the handler queue, its handler by
// command id, then the common step that forwards the record to the partner,
// turns it into a result for the state controller, or drops it.
#include "node/mgr_handler.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/file_lock.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "messaging/msg_queue.h"
#include "node/command_table.h"
#include "node/mgr_handlers.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace {

// The handler of the record's command; a refused record gets -1.
int RunHandler(DYO_MSG* msg) {
  const DYOCmdInfo* info = DYOFindCommand(msg->commandType);
  if (info == nullptr || info->handler == nullptr) {
    DYO_ERR("Wrong command type: %d", static_cast<int>(msg->commandType));
    return -1;
  }
  // A command that runs only on the node that received it must never be
  // executed because the partner sent it: the partner could otherwise power
  // off, switch over or take over this node.
  if (info->flow == DYOCmdFlow::kLocal && DYOMsgPass(msg) == DYOPass::kPeer) {
    DYO_ERR("Refused command %s (%d) from the partner: it runs only on its own node", info->name,
            static_cast<int>(msg->commandType));
    return -1;
  }
  return info->handler(msg);
}

}  // namespace

int DYOMgrDispatch(DYO_MSG* msg) {
  const int ret = RunHandler(msg);

  const bool remote_ok = DYOIsRemoteHandlerReadyAndCommNormal() != 0;
  const bool forward = msg->sendToRemote != 0;
  if (ret < 0 || (forward && !remote_ok)) {
    char sn[DYO_MSG_SN_SIZE] = {};
    std::memcpy(sn, msg->sn, sizeof sn - 1);
    DYO_NOTICE(
        "Failed to execute command(%d) with return code:%d. IsFromLocal:%d sendToRemote:%d "
        "RemoteCommNormal:%d, msgSN:%s",
        static_cast<int>(msg->commandType), ret, DYOIsMsgFromLocal(&msg->isRequest), forward ? 1 : 0,
        remote_ok ? 1 : 0, sn);
    msg->result = 0;
  } else if (ret == 0 && forward) {
    msg->sendToRemote = 0;
    if (DYOSendMsgToQueue(DYO_QUEUE_TO_REMOTE, msg) != 0)
      DYO_ERR("Failed to send message: %s", strerror(errno));
    return ret;  // the result comes with the return pass
  } else if (ret == 0) {
    msg->result = 1;
  }
  // ret > 0: the handler chose the result.

  // A command of a lock group goes back to the state controller even when
  // nobody waits for its answer: the response thread releases its lock.
  if (msg->waitResponse == 1 || DYOGetCmdLockGroupID(static_cast<int>(msg->commandType)) > 0) {
    msg->isRequest = 0;
    if (DYOSendMsgToQueue(DYO_QUEUE_HANDLER_RESULT, msg) != 0)
      DYO_ERR("Failed to send message: %s", strerror(errno));
  }
  return ret;
}

extern "C" int DYOMgrHandler(int queue) {
  std::unique_ptr<DYO_MSG> msg(new (std::nothrow) DYO_MSG{});
  if (!msg) {
    DYO_ERR("Failed to calloc");
    return -1;
  }
  if (queue != DYO_QUEUE_LOCAL_HANDLER && queue != DYO_QUEUE_FROM_REMOTE) {
    DYO_ERR("Error iMsgID");
    return -1;
  }
  for (;;) {
    *msg = DYO_MSG{};
    const int got = DYOReceiveMsgFromQueue(queue, msg.get(), 0);
    if (got != DYO_MSG_TEXT_SIZE) {
      // The queue functions log the cause; a short record is dropped too. A
      // failing queue is retried after a pause rather than in a tight loop.
      if (got < 0) dyo::SleepFor(dyo::timing::kRetryInterval);
      continue;
    }
    DYOMgrDispatch(msg.get());
  }
}
