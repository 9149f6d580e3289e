/*
 * Implements the boot-partition lock as a hold on one System V semaphore plus a one-byte write to
 * the kernel use-count file. g_mutex serialises threads of one process. g_holder records which pid
 * holds the lock, so a second take in the holder returns at once, and a release in any other
 * process does nothing. Taking lowers the semaphore and then raises the use count; releasing
 * lowers the use count and then raises the semaphore. SEM_UNDO lets the kernel undo a dead
 * holder's decrement.
 */
#include "updater/bootpart/boot_lock.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/log.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace dyo::bootpart {
namespace {

constexpr char kSource[] = "boot/boot_lock";

std::mutex g_mutex;
// The process that holds the lock. A forked child does not inherit the
// semaphore's undo record, so it must not think it holds the lock.
pid_t g_holder = 0;

bool HeldHere() { return g_holder == getpid(); }

// Retries on EINTR. With delta -1 it blocks while the value is 0. SEM_UNDO makes the kernel
// reverse the change when the process exits.
bool SemOp(int semid, short delta) {
  sembuf op{};
  op.sem_num = 0;
  op.sem_op = delta;
  op.sem_flg = SEM_UNDO;
  while (semop(semid, &op, 1) != 0) {
    if (errno == EINTR) continue;
    DYOSysLog(LOG_ERR, "semop fail semid %d errno %d\n", semid, errno);
    return false;
  }
  return true;
}

// Writes "1" (raise) or "0" (lower) into the kernel use count.
bool WriteUseCount(bool raise) {
  const std::string path = RootPath(kInstallFlagPath);
  // O_NOFOLLOW refuses a symbolic link as the last path component; O_CLOEXEC keeps the descriptor
  // from programs this process executes.
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) {
    DYOSysLog(LOG_ERR, "%s(%d): failed to open %s", kSource, __LINE__, path.c_str());
    return false;
  }
  const char* value = raise ? "1" : "0";
  if (write(fd.get(), value, 1) != 1) {
    DYOSysLog(LOG_ERR, raise ? "%s(%d): failed to inc refcnt on %s" : "%s(%d): failed to dec refcnt on %s",
              kSource, __LINE__, path.c_str());
    return false;
  }
  return true;
}

}  // namespace

int BootSemGet() {
  // IPC_EXCL lets only the creator set the value to 1. A process that finds the set already there
  // opens it without resetting a value another process may hold.
  int id = semget(kBootSemKey, 1, IPC_CREAT | IPC_EXCL | 0600);
  if (id >= 0) {
    if (semctl(id, 0, SETVAL, 1) != 0) {
      DYOSysLog(LOG_ERR, "KIVOBootSemGet fail\n");
      return -1;
    }
    return id;
  }
  // Any error other than EEXIST leaves `id` at -1.
  if (errno == EEXIST) id = semget(kBootSemKey, 1, 0600);
  if (id < 0) DYOSysLog(LOG_ERR, "KIVOBootSemGet fail\n");
  return id;
}

bool TakeBootLock() {
  std::lock_guard<std::mutex> guard(g_mutex);
  if (HeldHere()) return true;
  const int semid = BootSemGet();
  if (semid < 0) return false;
  if (!SemOp(semid, -1)) {
    DYOSysLog(LOG_ERR, "Wait fail");
    return false;
  }
  if (!WriteUseCount(true)) {
    // Gives the semaphore back, so a failed use-count write leaves the value at 1 and the lock not
    // held.
    SemOp(semid, 1);
    return false;
  }
  g_holder = getpid();
  return true;
}

bool ReleaseBootLock() {
  std::lock_guard<std::mutex> guard(g_mutex);
  if (!HeldHere()) return true;
  const int semid = BootSemGet();
  if (semid < 0) return false;
  // The use count is lowered first, and a failure there still lets the semaphore be signalled; the
  // result then reports it. If the signal fails, g_holder is kept.
  bool ok = WriteUseCount(false);
  if (!SemOp(semid, 1)) {
    DYOSysLog(LOG_ERR, "Signal fail");
    return false;
  }
  g_holder = 0;
  return ok;
}

bool HoldsBootLock() {
  std::lock_guard<std::mutex> guard(g_mutex);
  return HeldHere();
}

}  // namespace dyo::bootpart
