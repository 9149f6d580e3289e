// Starting the state controller: five pairs of detached threads, each pair a
// request thread then a response thread. The manager forks its handler and
// monitor processes right after; the threads hold the fork gate while they
// work, so no child is made while one of them is inside the allocator or
// the log (the child would inherit that lock taken and hang).
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "daemon/lib/process.h"
#include "daemon/state_controller.h"
#include "messaging/queue_receive.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace {

std::atomic<int> g_started{0};

}  // namespace

void dyo::sc::ThreadStarted() {
  DYOForkGateEnter();
  ++g_started;
}

int dyo::sc::ReceiveRecord(int queue, DYO_MSG* msg) {
  return msg::Receive(queue, msg, 0, {DYOForkGateLeave, DYOForkGateEnter});
}

int dyo::sc::StartStateControllerThreads() {
  const int before = g_started.load();
  for (int i = 0; i < kThreadPairs; ++i) {
    pthread_t req, res;
    if (ThreadCreate(&req, MgrStateControllerReq) != 0 || ThreadCreate(&res, MgrStateControllerRes) != 0) {
      DYO_ERR("Failed to create ha mgr request state controller thread");
      return -1;
    }
  }
  // A thread still in its start-up may be inside the allocator before it
  // can take the gate: wait until all of them hold it.
  const auto limit = std::chrono::steady_clock::now() + timing::kForkGateWait;
  while (g_started.load() - before < 2 * kThreadPairs && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (g_started.load() - before < 2 * kThreadPairs) DYO_WARN("Not every state controller thread has started");
  return 0;
}
