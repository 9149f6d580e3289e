// The processes the manager's start forks. A start that fails stops them all,
// so a node whose manager failed never looks alive to its partner (the
// expander heartbeat writer would keep it so).
#pragma once

#include <sys/types.h>

#include <vector>

namespace dyo {

class MgrChildren {
 public:
  // Forks `name`; the child runs `routine` and ends with _exit(1) if it ever
  // returns, and is ended by the kernel when the manager ends. Call it from
  // the manager's main thread (the end signal follows the forking thread).
  // False (logged by the caller) when the fork fails.
  bool Fork(const char* name, void (*routine)());
  // Sends SIGTERM to every child, waits a bounded time, then SIGKILL, and
  // reaps them.
  void StopAll();

 private:
  std::vector<pid_t> pids_;
};

}  // namespace dyo
