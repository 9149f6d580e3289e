/*
 * Carries fixed-size DYO_MSG records over the node's System V message queues, and opens each queue
 * by number through its key file on every call. Sends, and each look of the time-limited receive,
 * use IPC_NOWAIT, while the blocking receive waits in msgrcv between optional hooks. Every
 * received record goes through AcceptReceived, which zero-fills a short record, terminates its
 * text fields and drops one with a bad data size. The extern C functions at the end wrap these for
 * C callers.
 */
#include "messaging/msg_queue.h"

#include <sys/ipc.h>
#include <sys/msg.h>

#include <cerrno>
#include <cstring>

#include "messaging/msg_bounds.h"
#include "messaging/queue_key.h"
#include "messaging/queue_receive.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace dyo::msg {
namespace {

bool IsQueueNumber(int queue) { return queue >= DYO_QUEUE_FIRST && queue <= DYO_QUEUE_LAST; }

}  // namespace

int AcceptReceived(int queue, DYO_MSG* msg, ssize_t size) {
  // A negative size leaves the buffer alone, and a whole record (size equal to DYO_MSG_TEXT_SIZE)
  // needs no fill. For example, size 100 zeroes text bytes 100 up to DYO_MSG_TEXT_SIZE.
  if (size >= 0 && size < DYO_MSG_TEXT_SIZE) {
    // The size from msgrcv counts only the text that follows the msgIdn type field, so the fill
    // offset starts past that field.
    char* text = reinterpret_cast<char*>(msg) + sizeof msg->msgIdn;
    std::memset(text + size, 0, static_cast<size_t>(DYO_MSG_TEXT_SIZE - size));
  }
  // Done for every record, whole or short, because a sender outside the library may leave sn or
  // processName unterminated.
  TerminateTextFields(msg);
  // msgrcv has already taken the record off the queue, so refusing it here drops it for good.
  if (!HasValidDataSize(*msg)) {
    DYO_ERR("Drop message with invalid data size %u from queue %d (command %u, process %s)", msg->dataSize,
            queue, msg->commandType, msg->processName);
    return -1;
  }
  return static_cast<int>(size);
}

int ReceiveWithTimeLimit(int queue, DYO_MSG* msg, long type, unsigned int seconds, const PollSleep& sleep) {
  if (msg == nullptr || seconds == 0 || !IsQueueNumber(queue)) {
    DYO_ERR("Error parameter %p, %u", static_cast<void*>(msg), seconds);
    return -1;
  }
  const int id = OpenQueue(queue);
  if (id == -1) return -1;
  // tries counts the looks that found nothing. With seconds 3 the looks happen at tries 0 to 3,
  // four in all, with three sleeps between them.
  for (unsigned int tries = 0;; ++tries) {
    const ssize_t n = msgrcv(id, msg, DYO_MSG_TEXT_SIZE, type, IPC_NOWAIT);
    if (n >= 0) return AcceptReceived(queue, msg, n);
    // With IPC_NOWAIT, ENOMSG only means no matching record yet. Any other errno ends the wait at
    // once.
    if (errno != ENOMSG) {
      DYO_ERR("Failed to receive message from message queue: %s", strerror(errno));
      return -1;
    }
    // Checked after the look and before the sleep, so no sleep follows the last empty look.
    if (tries == seconds) return -2;
    sleep();
  }
}

int TrySendOn(int id, const DYO_MSG* msg) { return msgsnd(id, msg, DYO_MSG_TEXT_SIZE, IPC_NOWAIT); }

int SendFailed(int id, const DYO_MSG* msg) {
  // errno is saved before logging, which may change it, and restored so the caller sees the msgsnd
  // error.
  const int err = errno;
  DYO_ERR("Failed to send message(msgsnd(%d,%p,%zu,0): %s", id, static_cast<const void*>(msg),
          static_cast<size_t>(DYO_MSG_TEXT_SIZE), strerror(err));
  errno = err;
  return -1;
}

int Send(int queue, const DYO_MSG* msg) {
  if (msg == nullptr || !IsQueueNumber(queue)) {
    DYO_ERR("Error parameter");
    return -1;
  }
  const int id = OpenQueue(queue);
  if (id == -1) return -1;
  // A full queue is not retried; the failure is logged and reported at once.
  return TrySendOn(id, msg) == 0 ? 0 : SendFailed(id, msg);
}

ssize_t TryReceiveOn(int id, DYO_MSG* msg, long type, WaitHooks hooks) {
  if (hooks.before != nullptr) hooks.before();
  const ssize_t n = msgrcv(id, msg, DYO_MSG_TEXT_SIZE, type, 0);
  // errno is captured before the after hook runs, because the hook could overwrite it. Received
  // logs from this value.
  const int err = errno;
  if (hooks.after != nullptr) hooks.after();
  errno = err;
  return n;
}

int Received(int queue, DYO_MSG* msg, ssize_t n) {
  if (n < 0) {
    const int err = errno;
    DYO_ERR("Failed to receive message from message queue: %s", strerror(err));
    errno = err;
    return -1;
  }
  return AcceptReceived(queue, msg, n);
}

int Receive(int queue, DYO_MSG* msg, long type, WaitHooks hooks) {
  if (msg == nullptr || !IsQueueNumber(queue)) {
    DYO_ERR("Error parameter");
    return -1;
  }
  const int id = OpenQueue(queue);
  if (id == -1) return -1;
  return Received(queue, msg, TryReceiveOn(id, msg, type, hooks));
}

int RemoveAll() {
  DYO_NOTICE("Remove all DYO related message queues");
  // OpenQueue creates a missing queue, so each number is opened and then removed. A failure stops
  // the loop there and leaves the later queues in place.
  for (int queue = DYO_QUEUE_FIRST; queue <= DYO_QUEUE_LAST; ++queue) {
    const int id = OpenQueue(queue);
    if (id == -1) return -1;
    if (msgctl(id, IPC_RMID, nullptr) != 0) {
      DYO_ERR("Failed to remove message queue (ID:%d): %s", id, strerror(errno));
      return -1;
    }
  }
  return 0;
}

}  // namespace dyo::msg

extern "C" int DYOSendMsgToQueue(int queue, const DYO_MSG* msg) { return dyo::msg::Send(queue, msg); }

extern "C" int DYOReceiveMsgFromQueue(int queue, DYO_MSG* msg, long msgType) {
  return dyo::msg::Receive(queue, msg, msgType);
}

extern "C" int DYOReceiveMsgFromQueueWithTimeLimit(int queue, DYO_MSG* msg, long msgType,
                                                   unsigned int seconds) {
  // The total wait is seconds sleeps of kQueuePollInterval, plus the looks themselves.
  return dyo::msg::ReceiveWithTimeLimit(queue, msg, msgType, seconds,
                                        [] { dyo::SleepFor(dyo::timing::kQueuePollInterval); });
}

extern "C" int DYORemoveAllDYOMsgQueues(void) { return dyo::msg::RemoveAll(); }
