// The numbered lock types and command lock groups with their lock files, and
// the C entry points over the lock-file primitive.
#include "core/file_lock.h"

#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "core/lock_file.h"
#include "platform/log.h"

namespace {

// The directory each lock file must sit in; it is handed with the path to TakeLockFile and
// RemoveLockFile.
constexpr std::string_view kRunDir = "/tmp/dyo";
constexpr std::string_view kUiDir = "/tmp/dyo/ui";

// Maps a lock type or group id to its lock file. Paths must stay string literals, because one log
// call passes path.data() to %s and needs the terminating NUL.
struct LockFileEntry {
  int id;
  std::string_view path;
  std::string_view dir;
};

// Type 4 has no row, so Find returns nullptr and every caller refuses it with -1.
constexpr LockFileEntry kResourceLocks[] = {
    {DYO_LOCK_HA_CONF, "/tmp/dyo/.dyo.ha.conf.lock", kRunDir},
    {DYO_LOCK_HA_STATUS, "/tmp/dyo/.dyo.ha.status.lock", kRunDir},
    {DYO_LOCK_HW_INFO, "/tmp/dyo/.dyo.ha.hwinfo.lock", kRunDir},
    {DYO_LOCK_ADJUST_SYS_DISK, "/tmp/dyo/.dyo.adjust.sys.disk.lock", kRunDir},
    {DYO_LOCK_BOOT_PROCEDURE, "/tmp/dyo/.dyo.boot.procedure.lock", kRunDir},
    {DYO_LOCK_BOOT_UPDATE_DAEMON_FILE, "/tmp/dyo/.dyo.boot.update.daemon.file.lock", kRunDir},
    {DYO_LOCK_BOOT_RECEIVE_DAEMON_FILE, "/tmp/dyo/.dyo.boot.receive.daemon.file.lock", kRunDir},
    {DYO_LOCK_UI_DYOINFO, "/tmp/dyo/ui/.dyo.lock.load.ui.dyoinfo", kUiDir},
    {DYO_LOCK_UI_LOCALNODE, "/tmp/dyo/ui/.dyo.lock.load.ui.dyolocalnode", kUiDir},
    {DYO_LOCK_UI_REMOTENODE, "/tmp/dyo/ui/.dyo.lock.load.ui.dyoremotenode", kUiDir},
    {DYO_LOCK_UPGRADE_BIOS, "/tmp/dyo/.dyo.lock.upgrade.bios", kRunDir},
    {DYO_LOCK_CHECK_HEALTHY_STATUS, "/tmp/dyo/.dyo.check.healthy.status.lock", kRunDir},
    {DYO_LOCK_RUNTIME_STATUS, "/tmp/dyo/.dyo.runtime.status.lock", kRunDir},
};

// Keyed by DYO_CMD_LOCK_GROUP_*; NONE has no row because callers return early for it.
constexpr LockFileEntry kGroupLocks[] = {
    {DYO_CMD_LOCK_GROUP_SYS, "/tmp/dyo/.dyo.ha.sys.cmd.lock", kRunDir},
    {DYO_CMD_LOCK_GROUP_HWINFO, "/tmp/dyo/.dyo.ha.hwinfo.cmd.lock", kRunDir},
    {DYO_CMD_LOCK_GROUP_INSTALL, "/tmp/dyo/.dyo.ha.install.cmd.lock", kRunDir},
};

// Linear search that returns the first row with a matching id, or nullptr when there is none.
template <size_t N>
const LockFileEntry* Find(const LockFileEntry (&table)[N], int id) {
  for (const LockFileEntry& entry : table) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

// Kernel thread id from the raw syscall; it is used only in the failed-release log line.
long ThreadId() { return static_cast<long>(syscall(SYS_gettid)); }

}  // namespace

extern "C" {

// A null `handle` is rejected before anything is written. Otherwise *handle is cleared first, so
// every later failure, including an unknown type, leaves it NULL.
int DYOFileLock(int type, int retries, FILE** handle) {
  if (handle == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  *handle = nullptr;
  const LockFileEntry* entry = Find(kResourceLocks, type);
  if (entry == nullptr) {
    DYO_ERR("Error file lock type : %d", type);
    return -1;
  }
  // A negative `retries` counts as zero: -5 gives 1 attempt and 3 gives 4 attempts.
  const int attempts = (retries < 0 ? 0 : retries) + 1;
  // Only kTaken maps to 0; a busy lock and a failed open both give -1.
  return dyo::TakeLockFile(entry->path, entry->dir, attempts, handle) == dyo::LockAttempt::kTaken ? 0 : -1;
}

// *handle is emptied before the release, so the caller never keeps a closed stream.
int DYOFileUnlock(FILE** handle) {
  if (handle == nullptr || *handle == nullptr) return -1;
  FILE* stream = *handle;
  *handle = nullptr;
  // A failed flock is only logged; this still returns 0 because fclose drops the lock.
  if (flock(fileno(stream), LOCK_UN) != 0) {
    DYO_ERR("failed to unlock, file pointer:%p errno=%m", static_cast<void*>(stream));
  }
  fclose(stream);  // closing releases the lock in any case
  return 0;
}

// Leaves any open handle alone and deletes the file, so a later take opens a new file that the old
// holder does not lock.
int DYOForceFileUnlock(int type) {
  const LockFileEntry* entry = Find(kResourceLocks, type);
  if (entry == nullptr) {
    DYO_ERR("Error file lock type : %d", type);
    return -1;
  }
  return dyo::RemoveLockFile(entry->path, entry->dir) ? 0 : -1;
}

// A new group id also needs a row in kGroupLocks; without one, DYOChkIfLockAndLock logs an error
// and returns -1.
int DYOGetCmdLockGroupID(int command) {
  switch (command) {
    case 3:
    case 11:
    case 13:
    case 48:
      return DYO_CMD_LOCK_GROUP_SYS;
    case 24:
    case 25:
    case 26:
      return DYO_CMD_LOCK_GROUP_HWINFO;
    case 47:
      return DYO_CMD_LOCK_GROUP_INSTALL;
    default:
      return DYO_CMD_LOCK_GROUP_NONE;
  }
}

// The null-handle check comes before the group lookup, so even a command without a group returns
// -1 here when `handle` is null.
int DYOChkIfLockAndLock(int command, int retries, FILE** handle) {
  if (handle == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  const int group = DYOGetCmdLockGroupID(command);
  // Returns 1 before *handle is touched, so the caller's value stays as it was.
  if (group == DYO_CMD_LOCK_GROUP_NONE) return 1;
  *handle = nullptr;
  const LockFileEntry* entry = Find(kGroupLocks, group);
  if (entry == nullptr) {
    DYO_ERR("Error file lock group : %d", group);
  } else {
    const int attempts = (retries < 0 ? 0 : retries) + 1;
    switch (dyo::TakeLockFile(entry->path, entry->dir, attempts, handle, /*sleep_after_last=*/true)) {
      case dyo::LockAttempt::kTaken:
        return 0;
      case dyo::LockAttempt::kBusy:
        // Only a busy lock logs the timeout line; kFailed goes straight to the generic failure
        // line below.
        DYO_ERR("get lock on state controller timeout");
        break;
      case dyo::LockAttempt::kFailed:
        break;
    }
  }
  DYO_ERR("Failed to get lock on command: %d", command);
  return -1;
}

// A command without a group returns 1 before the handle is checked, so an empty handle is fine for
// it.
int DYOChkIfUnlockAndUnlock(int command, FILE** handle) {
  const int group = DYOGetCmdLockGroupID(command);
  if (group == DYO_CMD_LOCK_GROUP_NONE) return 1;
  const LockFileEntry* entry = Find(kGroupLocks, group);
  bool released = false;
  if (handle == nullptr || *handle == nullptr) {
    DYO_ERR("Failed to unlock, pointer is null index:%d path:%s", group,
            entry != nullptr ? entry->path.data() : "");
  } else {
    FILE* stream = *handle;
    *handle = nullptr;
    // Unlike DYOFileUnlock, a failed flock makes this return -1, even though the stream is still
    // closed and emptied.
    released = flock(fileno(stream), LOCK_UN) == 0;
    if (!released) DYO_ERR("failed to unlock errno=%m");
    fclose(stream);  // the lock goes with the stream in any case
  }
  if (released) return 0;
  DYO_ERR("UNLOCK FAILED!!!! (command:%d tid:%ld)", command, ThreadId());
  return -1;
}

// The lock is taken with zero retries, so a busy lock fails at once without waiting.
int KIVODYOAdjustSystemRaidLock(FILE** handle, int lock) {
  if (lock != 0) {
    // A failed take leaves the handle empty: nothing to clean up.
    return DYOFileLock(DYO_LOCK_ADJUST_SYS_DISK, 0, handle);
  }
  // Releasing an empty handle fails in DYOFileUnlock and is logged here as well.
  if (DYOFileUnlock(handle) != 0) {
    DYO_ERR("Failed to unlock.");
    return -1;
  }
  return 0;
}

}  // extern "C"
