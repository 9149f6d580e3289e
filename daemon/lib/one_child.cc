#include "daemon/lib/one_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include "daemon/lib/process.h"

namespace dyo {

bool OneChild::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  // Ended and reaped now, or reaped elsewhere (ECHILD): either way it is gone.
  pid_ = -1;
  return false;
}

OneChild::Start OneChild::Run(const char* name, const std::function<int()>& body) {
  if (Running()) return Start::kStillRunning;
  const pid_t pid = DYOProcFork(name);
  if (pid < 0) return Start::kForkFailed;
  if (pid == 0) _exit(body());
  pid_ = pid;
  return Start::kStarted;
}

}  // namespace dyo
