// The receive side of the local message queues, in C++ so the polling of a
// time-limited receive can be driven by a test.
#pragma once

#include <sys/types.h>

#include <functional>

#include "messaging/dyo_msg.h"

namespace dyo::msg {

// Makes a record just received from `queue` (msgrcv returned `size`) safe to
// read: zeroes what a short record did not carry and NUL-terminates `sn` and
// `processName`. Returns `size`, or -1 (logged) when its `dataSize` is out of
// range; such a record is dropped.
int AcceptReceived(int queue, DYO_MSG* msg, ssize_t size);

// Called just before and just after the blocking wait of a receive (either
// may be null): a thread that must not be stopped inside the library while
// it works leaves its gate only for the wait in the kernel.
struct WaitHooks {
  void (*before)() = nullptr;
  void (*after)() = nullptr;
};

// Blocking receive of the next record of `type` (0: any) from `queue`. The
// received size, or -1 (logged) on error.
int Receive(int queue, DYO_MSG* msg, long type, WaitHooks hooks = {});

// The blocking msgrcv of Receive on the queue opened as `id`: its result,
// with errno set and nothing logged on failure.
ssize_t TryReceiveOn(int id, DYO_MSG* msg, long type, WaitHooks hooks = {});
// Completes a receive from `queue` that returned `n`: logs a failure (errno
// kept) and returns -1, or returns AcceptReceived's result.
int Received(int queue, DYO_MSG* msg, ssize_t n);

// Puts `msg` on the queue opened as `id` without blocking. 0, or -1 with
// errno set and nothing logged.
int TrySendOn(int id, const DYO_MSG* msg);
// Logs the failed send of `msg` to `id` (errno as TrySendOn left it); -1.
int SendFailed(int id, const DYO_MSG* msg);

// Sleeps between two attempts of a time-limited receive.
using PollSleep = std::function<void()>;

// Tries a non-blocking receive `seconds` + 1 times with `sleep` between the
// attempts. The received size, -2 when nothing came, -1 on error.
int ReceiveWithTimeLimit(int queue, DYO_MSG* msg, long type, unsigned int seconds, const PollSleep& sleep);

}  // namespace dyo::msg
