// A local message queue opened once and kept for a stream of records (the
// peer link moves one record per operation): no key and no open per record.
// The key file is looked at again after kQueueKeyRecheck, and a queue that
// was removed meanwhile is opened afresh.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>

#include "messaging/dyo_msg.h"

namespace dyo::msg {

class CachedQueue {
 public:
  explicit CachedQueue(int queue) : queue_(queue) {}

  // As DYOSendMsgToQueue. A queue removed since it was opened is opened
  // afresh and the record put once more.
  int Send(const DYO_MSG* msg);

  // As DYOReceiveMsgFromQueue. A queue removed before the call is opened
  // afresh and waited on; one removed during the wait fails the receive, and
  // the next call opens it afresh.
  int Receive(DYO_MSG* msg, long type);

  // Takes the first record of `type` (0: any) without waiting: the received
  // size, kEmpty when there is none, -1 (logged) on error.
  static constexpr int kEmpty = -2;
  int TryReceive(DYO_MSG* msg, long type);

 private:
  static constexpr ssize_t kNotOpened = -2;

  // The queue's id, opened when needed; -1 (logged) when it cannot be.
  int Id();
  // Runs `op` on the queue's id. When it fails because the id kept was gone
  // before the call (`stale` of its errno), the queue is opened afresh and
  // `op` runs once more. `op`'s result (errno set on failure), or kNotOpened
  // (logged) for a null record or a queue that cannot be opened.
  ssize_t Attempt(const DYO_MSG* msg, const std::function<ssize_t(int)>& op, bool (*stale)(int));

  const int queue_;
  int id_ = -1;
  key_t key_ = -1;
  std::chrono::steady_clock::time_point checked_{};
};

}  // namespace dyo::msg
