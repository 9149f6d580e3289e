/* Fork, thread and mutex helpers of the cluster daemon, and the start of the
 * peer-communication daemon. C ABI of the node library. */
#ifndef DYO_DAEMON_LIB_PROCESS_H
#define DYO_DAEMON_LIB_PROCESS_H

#include <pthread.h>
#include <sys/types.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DYO_COMM_DAEMON_PATH "/usr/kivo/kivodyo/bin/kivo_dyo_comm_to_remote_daemon"

/* Forks; returns the child's pid in the parent, 0 in the child, negative on
 * failure. `name` is only logged and must be given. Waits (bounded) until no
 * thread of the process holds the fork gate. */
pid_t DYOProcFork(const char* name);

/* Forks a child that is detached from the caller: it runs in a session of
 * its own and is the child of init, so the caller never waits for it and it
 * outlives the caller. 0 in the child; in the caller a positive id (of the
 * short-lived process between them) or negative on failure. */
pid_t DYOProcForkDetached(const char* name);

/* The fork gate. A child made while another thread is inside a routine that
 * holds a process-internal lock (the allocator, the time-zone conversion of
 * a log stamp, a stream) inherits that lock taken, and hangs at its first use
 * of it. Threads that work on records between their blocking waits hold the
 * gate while they work; DYOProcFork makes its child only when none does (or
 * after a bounded wait, so a thread stuck in a long wait cannot stop the
 * manager's start). Enter and leave in pairs, on the same thread. */
void DYOForkGateEnter(void);
void DYOForkGateLeave(void);

/* Creates a detached thread running `routine(NULL)`. 0 or -1. */
int ThreadCreate(pthread_t* thread, void* (*routine)(void*));

/* Try-lock, retried once a second; `tries` further attempts (15 when 0). */
int DYOPthreadLock(pthread_mutex_t* mutex, int tries);
/* Unlock; 0 also when the caller does not own the mutex (EPERM). */
int DYOPthreadUnLock(pthread_mutex_t* mutex);

/* Starts the peer-communication daemon detached, without arguments. */
int DYORunCommunicationDaemon(void);

#ifdef __cplusplus
}
#endif

#endif
