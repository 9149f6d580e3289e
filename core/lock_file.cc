/*
 * Takes an exclusive non-blocking flock on a lock file in a trusted directory and hands the locked
 * descriptor over as a stdio stream. TryLockFile makes one attempt, repeated only when the file
 * was replaced between open and flock; TakeLockFile wraps it in a counted loop with sleeps;
 * RemoveLockFile unlinks the file; HeldLock releases its stream through DYOFileUnlock when
 * destroyed.
 */
#include "core/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/file_lock.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timings.h"
#include "platform/unique_fd.h"

namespace dyo {
namespace {

// A lock file that is replaced (forced release) between our open and our
// flock leaves us holding a lock on a deleted file; such an attempt is
// repeated at once, a bounded number of times.
constexpr int kReplacedFileRetries = 8;

// Compares device and inode of the open descriptor with what the path names now; lstat makes a
// symlink at the path a different file, and a failed call counts as not the same.
bool SameFile(int fd, const std::string& path) {
  struct stat held {
  }, named{};
  if (fstat(fd, &held) != 0 || lstat(path.c_str(), &named) != 0) return false;
  return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

LockAttempt TryLockFile(std::string_view abs_path, std::string_view dir, FILE** out) {
  *out = nullptr;
  if (!IsTrustedDir(dir)) return LockAttempt::kFailed;
  const std::string path = RootPath(abs_path);
  for (int round = 0; round < kReplacedFileRetries; ++round) {
    UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      DYO_ERR("failed to fopen %s, errno=%m", path.c_str());
      return LockAttempt::kFailed;
    }
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
      DYO_ERR("lock file %s is not a regular file", path.c_str());
      return LockAttempt::kFailed;
    }
    int rc;
    do {
      rc = flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      if (errno == EWOULDBLOCK) return LockAttempt::kBusy;
      DYO_ERR("failed to lock %s, errno=%m", path.c_str());
      return LockAttempt::kBusy;  // retried like a busy lock
    }
    // The lock sits on an unlinked or replaced inode; leaving the round closes fd and with it that
    // lock, and the next round opens the current file.
    if (!SameFile(fd.get(), path)) continue;  // replaced under us
    FILE* stream = fdopen(fd.get(), "r+");
    if (stream == nullptr) {
      DYO_ERR("failed to fopen %s, errno=%m", path.c_str());
      return LockAttempt::kFailed;
    }
    // The stream now owns the descriptor; without release, UniqueFd would close it under the
    // stream.
    fd.release();
    *out = stream;
    return LockAttempt::kTaken;
  }
  return LockAttempt::kBusy;
}

LockAttempt TakeLockFile(std::string_view abs_path, std::string_view dir, int attempts, FILE** out,
                         bool sleep_after_last) {
  if (attempts < 1) attempts = 1;
  for (int attempt = 1;; ++attempt) {
    const LockAttempt result = TryLockFile(abs_path, dir, out);
    if (result != LockAttempt::kBusy) return result;
    // With attempts 3 and no sleep_after_last: busy, sleep, busy, sleep, busy, then kBusy, so two
    // sleeps.
    if (attempt < attempts || sleep_after_last) SleepFor(timing::kRetryInterval);
    if (attempt >= attempts) return LockAttempt::kBusy;
  }
}

bool RemoveLockFile(std::string_view abs_path, std::string_view dir) {
  if (!IsTrustedDir(dir)) return false;
  const std::string path = RootPath(abs_path);
  if (unlink(path.c_str()) != 0 && errno != ENOENT) {
    DYO_ERR("failed to remove lock file %s, errno=%m", path.c_str());
    return false;
  }
  return true;
}

HeldLock::~HeldLock() {
  if (stream_ != nullptr) DYOFileUnlock(&stream_);
}

}  // namespace dyo
