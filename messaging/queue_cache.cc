#include "messaging/queue_cache.h"

#include <sys/msg.h>

#include <cerrno>

#include "messaging/queue_key.h"
#include "messaging/queue_receive.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace dyo::msg {
namespace {

// The errors of an operation on a queue id that no longer exists.
bool QueueGone(int err) { return err == EIDRM || err == EINVAL; }

}  // namespace

int CachedQueue::Id() {
  const auto now = MonotonicNow();
  if (id_ != -1 && now - checked_ < Scaled(timing::kQueueKeyRecheck)) return id_;
  const key_t key = QueueKey(queue_);
  if (key == -1) {
    id_ = -1;
    return -1;
  }
  if (id_ == -1 || key != key_) {
    id_ = OpenQueueWithKey(key);
    if (id_ == -1) return -1;
    key_ = key;
  }
  checked_ = now;
  return id_;
}

ssize_t CachedQueue::Attempt(const DYO_MSG* msg, const std::function<ssize_t(int)>& op, bool (*stale)(int)) {
  if (msg == nullptr) {
    DYO_ERR("Error parameter");
    return kNotOpened;
  }
  for (int attempt = 0;; ++attempt) {
    const int id = Id();
    if (id == -1) return kNotOpened;
    const ssize_t r = op(id);
    if (r >= 0) return r;
    const int err = errno;
    if (QueueGone(err)) id_ = -1;  // opened afresh by the next attempt or call
    if (attempt > 0 || !stale(err)) {
      errno = err;
      return r;
    }
  }
}

int CachedQueue::Send(const DYO_MSG* msg) {
  int id = -1;
  // Without waiting, both errors mean the id was gone before the call.
  const ssize_t r = Attempt(
      msg,
      [&](int qid) {
        id = qid;
        return static_cast<ssize_t>(TrySendOn(qid, msg));
      },
      QueueGone);
  if (r == 0 || r == kNotOpened) return r == 0 ? 0 : -1;
  return SendFailed(id, msg);
}

int CachedQueue::Receive(DYO_MSG* msg, long type) {
  // EINVAL: the id was gone before the call, which a queue opened now would
  // not have met. EIDRM: removed during the wait, a failure as for any
  // receive.
  const ssize_t n = Attempt(
      msg, [&](int id) { return TryReceiveOn(id, msg, type); }, [](int err) { return err == EINVAL; });
  return n == kNotOpened ? -1 : Received(queue_, msg, n);
}

int CachedQueue::TryReceive(DYO_MSG* msg, long type) {
  // Without waiting, both errors mean the id was gone before the call.
  const ssize_t n = Attempt(
      msg, [&](int id) { return msgrcv(id, msg, DYO_MSG_TEXT_SIZE, type, IPC_NOWAIT); }, QueueGone);
  if (n == kNotOpened) return -1;
  if (n < 0 && errno == ENOMSG) return kEmpty;
  return Received(queue_, msg, n);
}

}  // namespace dyo::msg
