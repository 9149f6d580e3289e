// The state controller's shared state inside the manager process: the lock
// log, the group lock handles, the mutexes and the retry counters. Allocated
// once and never destroyed, so no thread can ever use a destroyed mutex.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <cstdio>

#include "daemon/state_controller.h"
#include "messaging/dyo_msg.h"

namespace dyo::sc {

struct LockSlot {
  bool used = false;
  uint32_t sentToRemote = 0;
  DYO_MSG msg{};
};

// Retried notifications to the partner: one mutex and counter each. The
// counter counts retries and is -1 once the partner acknowledged.
enum Retry { kRetryHandlerReady, kRetryBootDone, kRetryBootDoneResend, kRetryAskRecover, kRetryCount };
// Event mutexes, taken with one retry so a second thread leaves the work to
// the first.
enum Event { kEventNetLink, kEventVolume, kEventService, kEventBootDone, kEventCount };

struct State {
  pthread_mutex_t logMutex;
  pthread_mutex_t groupMutex[kLockGroups];
  pthread_mutex_t eventMutex[kEventCount];
  pthread_mutex_t retryMutex[kRetryCount];
  int32_t retryCounter[kRetryCount];
  FILE* groupHandle[kLockGroups];
  LockSlot slots[kLockGroups];
};

// The process's state; StateControllerInit must have run.
State& S();

// Tries of DYOPthreadLock.
inline constexpr int kMutexTries = 10;
inline constexpr int kEventMutexTries = 1;

// True when two records are the same command instance.
inline bool SameCommand(const DYO_MSG& a, const DYO_MSG& b) {
  return a.commandType == b.commandType && a.msgIdn == b.msgIdn && a.sendTime == b.sendTime;
}

// Lock the log mutex (10 tries); false when it stays busy.
bool LockLog();
void UnlockLog();

// Puts a failed reply for `msg` on the requester's queue (2 local, 5 partner).
void ReturnToRequester(DYO_MSG* msg);

}  // namespace dyo::sc
