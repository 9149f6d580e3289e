#include "daemon/lib/process.h"

#include <errno.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/exec.h"
#include "platform/log.h"
#include "platform/timings.h"

extern "C" pid_t DYOProcFork(const char* name) {
  if (name == nullptr) {
    DYO_ERR("Please give me a process name.");
    return -1;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    DYO_ERR("Failed to fork(): %m");
    return pid;
  }
  if (pid > 0) DYO_NOTICE("DYO Manager fork process \"%s\", pid %d", name, static_cast<int>(pid));
  return pid;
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
  if (dyo::ExecDetached({DYO_COMM_DAEMON_PATH}) != 0) {
    DYO_ERR("Failed to execute command '%s &'", DYO_COMM_DAEMON_PATH);
    return -1;
  }
  return 0;
}
