/*
 * Forks the manager's helper processes, keeps their pids and, when a start fails, stops and reaps
 * them. Fork adds a pid to pids_ only when the fork succeeds; StopAll terminates exactly those
 * pids and then empties the list. A second StopAll with no Fork in between therefore does nothing
 * and logs nothing.
 */
#include "daemon/mgr_children.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "daemon/lib/manager_life.h"
#include "daemon/lib/process.h"
#include "platform/clock.h"
#include "platform/log.h"

namespace dyo {

bool MgrChildren::Fork(const char* name, void (*routine)()) {
  // The pid is read before forking so that the child is handed the manager's pid, not its own.
  const pid_t manager = getpid();
  const pid_t pid = DYOProcFork(name);
  if (pid < 0) return false;
  if (pid == 0) {
    // A child outliving a killed manager would keep its heartbeats going.
    if (!EndWithParent(manager)) _exit(1);
    routine();
    _exit(1);
  }
  pids_.push_back(pid);
  return true;
}

void MgrChildren::StopAll() {
  for (pid_t pid : pids_) kill(pid, SIGTERM);
  const auto deadline = MonotonicNow() + std::chrono::seconds(5);
  std::vector<pid_t> left = pids_;
  while (!left.empty() && MonotonicNow() < deadline) {
    for (auto it = left.begin(); it != left.end();) {
      // A waitpid result other than 0 (reaped, or an error) drops the pid; 0 means it still runs
      // and is polled again every 10 ms until the 5-second deadline.
      it = waitpid(*it, nullptr, WNOHANG) != 0 ? left.erase(it) : it + 1;
    }
    if (!left.empty()) usleep(10000);
  }
  for (pid_t pid : left) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  // The count covers every forked child, including ones that had already exited before SIGTERM.
  if (!pids_.empty()) DYO_NOTICE("Stopped %zu processes of the failed start", pids_.size());
  pids_.clear();
}

}  // namespace dyo
