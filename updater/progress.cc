/*
 * Writes the status files the administration interface reads during an update, each resolved
 * through RootPath. Progress records are overwritten in place at the start of the file under an
 * exclusive flock, so readers that also lock see a whole record. Messages go through the key/value
 * library. Log lines are appended with a local timestamp.
 */
#include "updater/progress.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "core/kv_file.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"

namespace dyo::updater {
namespace {

constexpr int kLockTries = 20;
constexpr Duration kLockPause{337e-6};

// Opens the progress file for update without truncation, creating it when
// missing. A planted symlink or someone else's file is refused.
UniqueFd OpenProgressFile() {
  const std::string path = RootPath(kProgressPath);
  // An existing file is first opened without O_CREAT so its contents are kept. Only when it is
  // absent is it created, and O_EXCL makes that creation fail rather than open a file that
  // appeared in the meantime.
  UniqueFd fd(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() && errno == ENOENT)
    fd.reset(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return fd;
  struct stat st {};
  // The checks run on the opened descriptor, so the file inspected is the one that will be
  // written.
  if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    KLIB_LOG(LOG_ERR, "refused progress file %s", path.c_str());
    fd.reset();
  }
  return fd;
}

bool LockWithRetries(int fd) {
  for (int i = 0; i < kLockTries; ++i) {
    // Non-blocking, so a stuck holder costs at most kLockTries pauses instead of hanging the
    // updater.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    SleepFor(kLockPause);
  }
  return false;
}

}  // namespace

int WriteProgress(char stage, int value) {
  char record[64];
  // Trailing spaces pad the record because the file is never truncated. After "C:100:      " (12
  // bytes), writing "C:5:      " (10 bytes) leaves only the old trailing spaces, so nothing of 100
  // remains. Only values above 100 are clamped.
  const int n = snprintf(record, sizeof record, "%c:%d:      ", stage, std::min(value, 100));
  UniqueFd fd = OpenProgressFile();
  if (!fd.valid()) return -3;
  if (!LockWithRetries(fd.get())) return -2;
  // A short write counts as failure. The lock is released either way, and the descriptor closes
  // when fd leaves scope.
  const bool ok = pwrite(fd.get(), record, static_cast<size_t>(n), 0) == n;
  flock(fd.get(), LOCK_UN);
  return ok ? 0 : -3;
}

bool WriteMessage(const char* key, const std::string& value) {
  if (KLIBCFileSetKeyValue(RootPath(kMessagePath).c_str(), key, value.c_str(), kQuotedFormat) < 0) {
    KLIB_LOG(LOG_ERR, "Failed to KLIBCFileSetKeyValue[0x%04X %s:%d]", static_cast<unsigned>(KLIBCErrGet()),
             KLIBCErrorGetFile(), KLIBCErrorGetLine());
    return false;
  }
  return true;
}

void AppendUpdateLog(const std::string& message) {
  const std::string path = RootPath(kUpdateLogPath);
  // O_APPEND puts each single write at the end; if open fails, the line is dropped without a log
  // entry.
  UniqueFd fd(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!fd.valid()) return;
  char stamp[32] = "";
  const time_t now = time(nullptr);
  struct tm tm {};
  // If local time cannot be computed, the stamp stays empty and the line starts with the tab.
  if (localtime_r(&now, &tm) != nullptr) strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &tm);
  const std::string line = std::string(stamp) + "\t" + message + "\n";
  if (write(fd.get(), line.data(), line.size()) < 0) KLIB_LOG(LOG_ERR, "fail to write %s", path.c_str());
}

}  // namespace dyo::updater
