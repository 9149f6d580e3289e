// DYOCleanAllMsgQueue: drops the records nobody received from the seven
// queues, selected by the time code in their message identical number.
#include <sys/ipc.h>
#include <sys/msg.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>

#include "core/mgr_client.h"
#include "messaging/dyo_msg.h"
#include "messaging/queue_key.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace {

constexpr int64_t kThreadParts = int64_t{1} << 20;
constexpr int64_t kEmptyCheckEvery = 4096;

bool IsEmpty(int queue_id) {
  struct msqid_ds ds {};
  return msgctl(queue_id, IPC_STAT, &ds) == 0 && ds.msg_qnum == 0;
}

void LogDropped(int queue, const DYO_MSG& msg) {
  struct tm when {};
  const time_t sent = static_cast<time_t>(msg.sendTime);
  localtime_r(&sent, &when);
  char process[sizeof msg.processName + 1] = {};
  std::memcpy(process, msg.processName, sizeof msg.processName);
  DYO_NOTICE("DROP MSG IN QUEUE(%d), Process: %s, pid: %ld, cmd: %d time: %d:%2d:%2d:%2d(d,h,m,s)", queue,
             process, static_cast<long>(msg.msgIdn & (kThreadParts - 1)), static_cast<int>(msg.commandType),
             when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
}

// Receives and drops every record selected by `type` (msgrcv semantics).
// The number dropped, or -1 on a receive error.
int DropAll(int queue, int queue_id, long type, DYO_MSG* msg) {
  int dropped = 0;
  for (;;) {
    if (msgrcv(queue_id, msg, DYO_MSG_TEXT_SIZE, type, IPC_NOWAIT | MSG_NOERROR) < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOMSG || errno == EAGAIN) return dropped;
      DYO_ERR("Failed to receive message from message queue: %s", strerror(errno));
      return -1;
    }
    LogDropped(queue, *msg);
    ++dropped;
    dyo::SleepFor(dyo::timing::kQueueDropPause);
  }
}

// Cleans one queue: every record with a time code of at most `time_code`, or,
// for a time code still to come, exactly that time code.
int CleanQueue(int queue, int64_t time_code, bool future) {
  std::unique_ptr<DYO_MSG> msg(new (std::nothrow) DYO_MSG());
  if (!msg) {
    DYO_ERR("Failed to calloc");
    return -1;
  }
  const int id = dyo::msg::OpenQueue(queue);
  if (id < 0) return -1;
  int total = 0;
  if (!future) {
    // A negative type takes the lowest type up to its magnitude. Computed
    // unsigned: the largest time code would overflow a signed shift.
    const uint64_t highest = ((static_cast<uint64_t>(time_code) + 1) << 20) - 1;
    total = DropAll(queue, id, -static_cast<long>(highest), msg.get());
  } else {
    // One exact receive per thread part; an emptied queue ends the scan early.
    for (int64_t tid = 0; tid < kThreadParts && total >= 0; ++tid) {
      if (tid % kEmptyCheckEvery == 0 && IsEmpty(id)) break;
      const int n = DropAll(queue, id, static_cast<long>((time_code << 20) | tid), msg.get());
      total = n < 0 ? -1 : total + n;
    }
  }
  if (total > 0) DYO_NOTICE("Clean %d msgs on queue %d", total, queue);
  return total < 0 ? -1 : 0;
}

}  // namespace

extern "C" int DYOCleanAllMsgQueue(int64_t timeCode) {
  // A negative time code would turn into a selector of other records.
  if (timeCode < 0 || timeCode > DYO_TIME_CODE_MASK) return -1;
  const bool future = DYOGetMsgIdenticalID() < (timeCode << 20);
  for (int queue = DYO_QUEUE_FIRST; queue <= DYO_QUEUE_LAST; ++queue) {
    if (CleanQueue(queue, timeCode, future) != 0) DYO_ERR("Clean msgqueue: %d Failed.", queue);
  }
  return 0;
}
