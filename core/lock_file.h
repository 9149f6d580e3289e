// The lock-file primitive under the file lock groups and the other locked
// stores: one non-blocking exclusive flock attempt on a lock file inside a
// trusted directory, a counted retry loop, and a scoped holder.
#pragma once

#include <cstdio>
#include <string_view>

namespace dyo {

enum class LockAttempt { kTaken, kBusy, kFailed };

// One attempt on the lock file `abs_path` (resolved through the root), which
// must lie directly in the trusted directory `dir`. The file is opened anew
// (so threads of one process exclude each other too), created 0600 when
// missing, never truncated, never through a symlink. On kTaken *out holds the
// stream that owns the lock.
LockAttempt TryLockFile(std::string_view abs_path, std::string_view dir, FILE** out);

// Up to `attempts` (at least 1) tries with a retry interval of sleep between
// them, and also after the last one when `sleep_after_last`. kTaken with *out
// holding the lock, kBusy when every attempt found it held, kFailed on an
// error (which ends the tries at once).
LockAttempt TakeLockFile(std::string_view abs_path, std::string_view dir, int attempts, FILE** out,
                         bool sleep_after_last = false);

// Removes the lock file `abs_path` inside the trusted directory `dir`. True
// when it is gone (also when it was missing).
bool RemoveLockFile(std::string_view abs_path, std::string_view dir);

// Holds a lock stream and releases it (DYOFileUnlock) when destroyed.
class HeldLock {
 public:
  explicit HeldLock(FILE* stream = nullptr) : stream_(stream) {}
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  ~HeldLock();

  bool held() const { return stream_ != nullptr; }

 private:
  FILE* stream_;
};

}  // namespace dyo
