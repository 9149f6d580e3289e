/*
 * Keeps the receiver's ring of connection children. Children are reaped with non-blocking waitpid
 * on recorded pids only, so other children's statuses stay with their waiters. Ending the oldest
 * escalates from SIGTERM to SIGKILL, checking at each retry interval.
 */
#include "daemon/lib/comm_child_ring.h"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace dyo::comm {
namespace {

// True when the child `pid` has ended and was reaped now (or is no child of
// this process).
bool Ended(pid_t pid) {
  const pid_t r = waitpid(pid, nullptr, WNOHANG);
  // ECHILD means the pid is no child of ours, or is already reaped, so its slot is freed rather
  // than kept forever.
  return r == pid || (r < 0 && errno == ECHILD);
}

}  // namespace

pid_t ChildRing::Add(pid_t pid) {
  slots_[current_] = pid;
  current_ = (current_ + 1) % slots_.size();
  // The slot returned is the next one Add overwrites. The eighth Add (slots 0 to 7) returns the
  // first pid.
  return slots_[current_];
}

void ChildRing::Clear(pid_t pid) {
  for (auto& slot : slots_)
    if (slot == pid) slot = 0;
}

bool ChildRing::Reaped(pid_t pid) {
  if (!Ended(pid)) return false;
  Clear(pid);
  return true;
}

void ChildRing::ReapFinished() {
  // pid > 0 matters: waitpid with 0 or a negative pid would take the status of any child in a
  // group.
  for (const pid_t pid : slots_)
    if (pid > 0) Reaped(pid);
  std::erase_if(given_up_, Ended);
}

void ChildRing::EndOldestAndReap(pid_t oldest) {
  // The same guard keeps kill away from 0 or -1, which would signal a process group or every
  // process allowed.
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
  // The slot is freed anyway; given_up_ keeps the pid so ReapFinished still reaps it when it ends.
  Clear(oldest);
  given_up_.push_back(oldest);
}

}  // namespace dyo::comm
