// The pending recovery record: one key in a run-time file, rewritten whole,
// read and cleared under its own lock so that the success notice and the
// watcher never both act on one recovery.
#include "node/recover_pending.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "core/kv_file.h"
#include "core/lock_file.h"
#include "daemon/lib/process.h"
#include "daemon/lib/runtime_status.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timings.h"

namespace dyo::recover {
namespace {

constexpr char kRunDir[] = "/tmp/dyo";
constexpr char kPendingFile[] = "/tmp/dyo/dyo_recover_pending";
constexpr char kPendingLock[] = "/tmp/dyo/.dyo_recover_pending.lock";
// The value is "deadline serial", with the deadline in NowMs milliseconds; an example is "90500
// PARTNER01".
constexpr char kKey[] = "recovery";
constexpr int kLockAttempts = 5;

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(MonotonicNow().time_since_epoch()).count();
}

std::optional<HeldLock> LockPending() {
  FILE* stream = nullptr;
  if (TakeLockFile(kPendingLock, kRunDir, kLockAttempts, &stream) == LockAttempt::kTaken)
    return std::optional<HeldLock>(std::in_place, stream);
  DYO_ERR("Failed to lock the pending recovery");
  return std::nullopt;
}

// "deadline serial"; nullopt when there is none or it is malformed.
std::optional<PendingRecovery> ReadPending() {
  char text[128] = {};
  const std::string path = RootPath(kPendingFile);
  // A missing file, or a value of one character or less, reads as no record.
  if (KLIBCFileExist(path.c_str()) != 1 ||
      KLIBCFileGetKeyValue(path.c_str(), kKey, text, sizeof text, 0) <= 1)
    return std::nullopt;
  long long deadline = 0;
  char sn[64] = {};
  // The %63s bound leaves room for sn's terminator, so "90500 PARTNER01" gives deadline 90500 and
  // serial PARTNER01.
  if (std::sscanf(text, "%lld %63s", &deadline, sn) != 2) return std::nullopt;
  return PendingRecovery{sn, deadline};
}

void RemovePending() {
  if (unlink(RootPath(kPendingFile).c_str()) != 0 && errno != ENOENT)
    DYO_ERR("Failed to remove the pending recovery");
}

// Both fields must match, so a later record for the same serial with its own deadline does not
// count as this one.
bool Same(const PendingRecovery& a, const PendingRecovery& b) {
  return a.sn == b.sn && a.deadline_ms == b.deadline_ms;
}

}  // namespace

std::optional<PendingRecovery> RecordPendingRecovery(const std::string& sn) {
  // Whitespace would split the serial in the "%lld %63s" parse, and a quote would break the quoted
  // line the file is written with.
  if (sn.empty() || sn.find_first_of(" \t\r\n\"") != std::string::npos) {
    DYO_ERR("Bad serial for a pending recovery");
    return std::nullopt;
  }
  const auto wait =
      std::chrono::duration_cast<std::chrono::milliseconds>(Scaled(timing::kRecoverPendingWait));
  // The deadline is taken before the lock, so any wait for the lock counts against the bound.
  const PendingRecovery pending{sn, NowMs() + wait.count()};
  const auto lock = LockPending();
  if (!lock) return std::nullopt;
  const std::string value = std::to_string(pending.deadline_ms) + " " + sn;
  if (KLIBCFileSetKeyValue(RootPath(kPendingFile).c_str(), kKey, value.c_str(), "%s=\"%s\"\n") != 1) {
    DYO_ERR("Failed to record the pending recovery of %s", sn.c_str());
    return std::nullopt;
  }
  return pending;
}

bool StartPendingRecovery(const std::string& sn) {
  const auto pending = RecordPendingRecovery(sn);
  if (!pending) return false;
  const pid_t pid = DYOProcForkDetached("recover watcher");
  // A failed fork still returns true, because the record stands unwatched and the success notice
  // can still take it.
  if (pid == 0) _exit(EndRecoveryWhenOverdue(*pending) ? 0 : 1);
  if (pid < 0) DYO_ERR("Failed to fork(): the recovery of %s is not watched", sn.c_str());
  return true;
}

bool TakePendingRecovery(const std::string& sn) {
  const auto lock = LockPending();
  if (!lock) return false;
  const auto pending = ReadPending();
  // A record for another serial is left in place. A matching record is removed whether or not it
  // is overdue, and it counts only if taken before its deadline.
  if (!pending || pending->sn != sn) return false;
  RemovePending();
  if (NowMs() >= pending->deadline_ms) {
    DYO_ERR("The recovery of %s ended at its deadline", sn.c_str());
    return false;
  }
  return true;
}

bool EndRecoveryWhenOverdue(const PendingRecovery& pending) {
  for (;;) {
    {
      const auto lock = LockPending();
      const auto now = ReadPending();
      // A gone or different record means the success notice took it or a new recovery replaced it,
      // so the watcher stops without acting.
      if (!now || !Same(*now, pending)) return false;
      if (lock && NowMs() >= pending.deadline_ms) {
        RemovePending();
        break;
      }
    }
    // The poll is the time left in seconds, clamped to 1 ms and 1 s before the TimeScale division.
    // For example, 250 ms left gives 0.25, 5000 gives 1, and an overdue -3 gives 0.001.
    const long long left_ms = pending.deadline_ms - NowMs();
    // Unscaled bound of one poll: the deadline is already scaled.
    const double poll = std::min<double>(std::max<long long>(left_ms, 1), 1000) / 1000.0;
    SleepFor(Duration(poll / TimeScale()));
  }
  DYO_ERR("No success notice from %s within the recovery's bound: the recovery ends", pending.sn.c_str());
  // Reload failures are only logged, because the recovery has ended either way.
  if (DYOReloadRuntimeStatus() != 0) DYO_ERR("Failed to reload runtime status");
  if (DYOReloadRemoteRuntimeStatus() != 0) DYO_ERR("Failed to reload remote runtime status");
  return true;
}

}  // namespace dyo::recover
