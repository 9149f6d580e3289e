#include "daemon/lib/comm_child_ring.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace dyo::comm {

pid_t ChildRing::Add(pid_t pid) {
  slots_[current_] = pid;
  current_ = (current_ + 1) % slots_.size();
  return slots_[current_];
}

void ChildRing::Clear(pid_t pid) {
  for (auto& slot : slots_)
    if (slot == pid) slot = 0;
}

// True when `pid` has ended and was reaped now (or is no child of ours).
bool ChildRing::Reaped(pid_t pid) {
  const pid_t r = waitpid(pid, nullptr, WNOHANG);
  if (r == pid || (r < 0 && errno == ECHILD)) {
    Clear(pid);
    return true;
  }
  return false;
}

void ChildRing::ReapFinished() {
  // The receiver's only children are connection children: reap them all, so
  // one that was given up on does not stay a zombie when it ends later.
  for (;;) {
    const pid_t pid = waitpid(-1, nullptr, WNOHANG);
    if (pid <= 0) break;
    Clear(pid);
  }
}

void ChildRing::EndOldestAndReap(pid_t oldest) {
  if (oldest > 0 && kill(oldest, SIGTERM) != 0 && errno != ESRCH)
    DYO_ERR("Failed to kill SIGTERM to process: %d", static_cast<int>(oldest));
  ReapFinished();
  if (oldest <= 0 || Reaped(oldest)) return;

  const auto poll = [&](std::chrono::seconds limit) {
    for (auto waited = std::chrono::seconds(0); waited < limit; waited += timing::kRetryInterval) {
      SleepFor(timing::kRetryInterval);
      if (Reaped(oldest)) return true;
    }
    return false;
  };
  if (poll(timing::kCommChildTermWait)) return;
  DYO_NOTICE("SIGKILL to pid: %d", static_cast<int>(oldest));
  if (kill(oldest, SIGKILL) != 0 && errno != ESRCH)
    DYO_ERR("Failed to kill SIGKILL to process: %d", static_cast<int>(oldest));
  if (poll(timing::kCommChildKillWait)) return;
  DYO_ERR("SIGKILL to pid: %d, do not kill the process, give up", static_cast<int>(oldest));
  Clear(oldest);
}

}  // namespace dyo::comm
