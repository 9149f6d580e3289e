#include "daemon/lib/process.h"

#include <errno.h>
#include <pthread.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "daemon/lib/manager_life.h"
#include "platform/clock.h"
#include "platform/exec.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace {

// Writer-preferring, so a waiting fork is not starved by threads that keep
// picking up records.
void InitGate(pthread_rwlock_t* gate) {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(gate, &attr);
  pthread_rwlockattr_destroy(&attr);
}

// The lock is made in place (a pthread lock must not be copied).
struct GateLock {
  pthread_rwlock_t lock;
  GateLock() { InitGate(&lock); }
};

pthread_rwlock_t* Gate() {
  static GateLock gate;
  return &gate.lock;
}

// How many times this thread holds the gate.
thread_local int t_holds = 0;

// Takes the gate for the fork; false when the working threads did not all
// come to a wait within the bound.
bool CloseGate() {
  timespec until{};
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_sec += dyo::timing::kForkGateWait.count();
  return pthread_rwlock_timedwrlock(Gate(), &until) == 0;
}

}  // namespace

extern "C" void DYOForkGateEnter(void) {
  pthread_rwlock_rdlock(Gate());
  ++t_holds;
}

extern "C" void DYOForkGateLeave(void) {
  --t_holds;
  pthread_rwlock_unlock(Gate());
}

extern "C" pid_t DYOProcFork(const char* name) {
  if (name == nullptr) {
    DYO_ERR("Please give me a process name.");
    return -1;
  }
  // A working thread that forks itself (a take-over reserving the disks)
  // must not wait for its own hold: it lets go of it for the fork.
  const int own = t_holds;
  for (int i = 0; i < own; ++i) pthread_rwlock_unlock(Gate());
  const bool closed = CloseGate();
  if (!closed) DYO_WARN("A working thread did not pause for the fork of \"%s\"", name);
  const pid_t pid = fork();
  if (pid == 0) {
    // The child is single-threaded: its copy of the gate starts afresh, held
    // as often as the forking thread held it, so its leaves stay paired.
    InitGate(Gate());
    for (int i = 0; i < own; ++i) pthread_rwlock_rdlock(Gate());
    return 0;
  }
  if (closed) pthread_rwlock_unlock(Gate());
  for (int i = 0; i < own; ++i) pthread_rwlock_rdlock(Gate());
  if (pid < 0) {
    DYO_ERR("Failed to fork(): %m");
    return pid;
  }
  DYO_NOTICE("DYO Manager fork process \"%s\", pid %d", name, static_cast<int>(pid));
  return pid;
}

extern "C" pid_t DYOProcForkDetached(const char* name) {
  const pid_t middle = DYOProcFork(name);
  if (middle < 0) return middle;
  if (middle > 0) {
    // The middle process only forks the real child and ends at once.
    int status = 0;
    pid_t got;
    do {
      got = waitpid(middle, &status, 0);
    } while (got < 0 && errno == EINTR);
    if (got == middle && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      DYO_ERR("Failed to fork() the detached \"%s\"", name);
      return -1;
    }
    return middle;
  }
  setsid();
  const pid_t child = fork();
  if (child != 0) _exit(child > 0 ? 0 : 1);
  return 0;
}

extern "C" int ThreadCreate(pthread_t* thread, void* (*routine)(void*)) {
  if (thread == nullptr || routine == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    DYO_ERR("pthread attribute init failed");
    return -1;
  }
  int result = 0;
  if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
    DYO_ERR("pthread set detach failed");
    result = -1;
  } else if (pthread_create(thread, &attr, routine, nullptr) != 0) {
    DYO_ERR("Fail to create thread.");
    result = -1;
  }
  if (pthread_attr_destroy(&attr) != 0) DYO_ERR("pthread attribute memory release fail");
  return result;
}

extern "C" int DYOPthreadLock(pthread_mutex_t* mutex, int tries) {
  if (mutex == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  const int retries = tries == 0 ? dyo::timing::kDefaultMutexTries : tries;
  for (int attempt = 0;; ++attempt) {
    if (pthread_mutex_trylock(mutex) == 0) return 0;
    if (attempt >= retries) return -1;
    dyo::SleepFor(dyo::timing::kRetryInterval);
  }
}

extern "C" int DYOPthreadUnLock(pthread_mutex_t* mutex) {
  if (mutex == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  const int rc = pthread_mutex_unlock(mutex);
  return (rc == 0 || rc == EPERM) ? 0 : -1;
}

extern "C" int DYORunCommunicationDaemon(void) {
  // The peer link is told which manager it serves and ends with it.
  dyo::ExecOptions options;
  options.extra_env.push_back(dyo::ManagerPidEnvEntry(getpid()));
  if (dyo::ExecDetached({DYO_COMM_DAEMON_PATH}, options) != 0) {
    DYO_ERR("Failed to execute command '%s &'", DYO_COMM_DAEMON_PATH);
    return -1;
  }
  return 0;
}
