/*
 * Ties this process's life to its manager's. EndWithParent covers the direct parent through the
 * kernel's parent-death signal. On the launching side, ManagerPidEnvEntry builds the environment
 * entry that passes the manager's pid to the child. On the child's side, WatchManager reads that
 * entry, stores the pid in g_manager and starts a detached thread. The thread waits on the
 * manager's process descriptor, or, where that cannot be opened, probes the pid once every retry
 * interval. Whichever way it learns the manager is gone, ManagerEnded logs it and ends this
 * process with status 0.
 */
#include "daemon/lib/manager_life.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace dyo {
namespace {

// The watcher needs little: a poll and a log line.
constexpr size_t kWatcherStack = 64 * 1024;

// Set once by WatchManager before the watcher thread starts; read by the thread and by
// ManagerEnded only for the probe and the log line.
pid_t g_manager = 0;

[[noreturn]] void ManagerEnded() {
  DYO_NOTICE("The manager (pid %d) ended; this process ends with it", static_cast<int>(g_manager));
  // _exit skips atexit handlers and static destructors, so no other thread's state is torn down
  // under it.
  _exit(0);
}

// Kernels without process descriptors: look once a retry interval.
[[noreturn]] void LookForManager() {
  for (;;) {
    // Signal 0 only tests for the process; ESRCH means no such pid, while EPERM means it exists
    // under another user and is kept waiting on.
    if (kill(g_manager, 0) != 0 && errno == ESRCH) ManagerEnded();
    SleepFor(timing::kRetryInterval);
  }
}

void* Watch(void* arg) {
  // The descriptor travels through the thread argument as an integer; -1 means pidfd_open failed
  // and only the periodic probe is left.
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(arg));
  if (fd < 0) LookForManager();
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // A pidfd becomes readable when its process terminates, so any positive result means the
    // manager ended; the timeout of -1 waits without limit.
    const int r = poll(&p, 1, -1);
    if (r > 0) ManagerEnded();
    // An interrupted poll is simply retried; any other error drops to the probing loop and never
    // returns here.
    if (r < 0 && errno != EINTR) {
      DYO_ERR("Cannot wait for the manager's end: %s", strerror(errno));
      LookForManager();
    }
  }
}

}  // namespace

bool EndWithParent(pid_t parent) {
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) DYO_ERR("Failed to tie the process to its parent: %m");
  // The parent may have ended before the request: then nobody sends the signal.
  return getppid() == parent;
}

std::string ManagerPidEnvEntry(pid_t manager) {
  return std::string(kManagerPidEnv) + "=" + std::to_string(static_cast<long>(manager));
}

bool WatchManager() {
  const char* text = getenv(kManagerPidEnv);
  if (text == nullptr) return false;
  const std::string_view value(text);
  long pid = 0;
  // from_chars takes no leading spaces or '+', and the end check rejects trailing text, so "123x"
  // or " 123" fail.
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), pid);
  // Removed before validation, so even a bad value is not inherited by child processes.
  unsetenv(kManagerPidEnv);  // not for the programs this one runs
  // 0 and 1 are refused (0 would address the process group in kill, 1 is init), as are values
  // beyond a 32-bit pid.
  if (ec != std::errc() || end != value.data() + value.size() || pid <= 1 || pid > INT32_MAX) {
    DYO_ERR("Bad manager pid in the environment");
    return false;
  }
  g_manager = static_cast<pid_t>(pid);
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, g_manager, 0));
  // ESRCH here means the manager is already gone, so this process ends at once.
  if (fd < 0 && errno == ESRCH) ManagerEnded();
  if (fd < 0)
    DYO_WARN("Cannot open the manager's process descriptor (%s); looking for it once a second",
             strerror(errno));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_attr_setstacksize(&attr, kWatcherStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, Watch, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    DYO_ERR("Cannot start the watch of the manager: %s", strerror(rc));
    // The thread never started, so the descriptor would otherwise stay open with no owner.
    if (fd >= 0) close(fd);
    return false;
  }
  return true;
}

}  // namespace dyo
