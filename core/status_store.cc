// The status store's reads and writes and its change flag.
#include "core/status_store.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

#include "core/file_lock.h"
#include "core/kv_file.h"
#include "core/status_file.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timings.h"

namespace dyo::status {
namespace {

// Both paths are resolved through RootPath before use; the change flag sits beside the store in
// the run directory.
constexpr std::string_view kStatusFile = "/tmp/dyo/ha.status";
constexpr std::string_view kChangeFlag = "/tmp/dyo/.dyo.status.changed";
// Every written line has this form, e.g. local_role="2" and a newline; the value is quoted but not
// escaped.
constexpr const char* kLineFormat = "%s=\"%s\"\n";

// A refused value may hold line breaks; it is not copied into the log.
const char* Loggable(const char* value) {
  // Only CR and LF are screened; a refused value holding neither is logged as given.
  return std::strpbrk(value, "\r\n") == nullptr ? value : "(holds a line break)";
}

}  // namespace

std::string StorePath() { return RootPath(kStatusFile); }

// Waits on DYO_LOCK_HA_STATUS for kStoreLockRetries tries; on failure the stream stays nullptr and
// the HeldLock reports not held. The lock lasts as long as the returned HeldLock.
HeldLock TakeStatusLock() {
  FILE* stream = nullptr;
  DYOFileLock(DYO_LOCK_HA_STATUS, timing::kStoreLockRetries, &stream);
  return HeldLock(stream);
}

// Turns the library result into three outcomes: negative is an error and logged, positive is
// present (1), zero is absent (0). Buffer and size are checked before the key, and a refused key
// returns -1 without a log line.
int Read(int nodeType, int keyId, char* buf, int size) {
  if (buf == nullptr || size <= 0) {
    DYO_ERR("Error parameter");
    return -1;
  }
  const char* key = DYOGetStatusKey(nodeType, keyId);
  if (key == nullptr) return -1;
  const int rc = KLIBCFileGetKeyValue(StorePath().c_str(), key, buf, size, 0);
  if (rc < 0) {
    DYO_NOTICE("Failed to get value of key (key:%s error code:%d)", key, KLIBCErrGet());
    return -1;
  }
  return rc > 0 ? 1 : 0;
}

// Needs the key present and its whole text a decimal number in [min, max]; e.g. "18" gives 18,
// while "", "+1", " 1", "12x" and a number overflowing long give nullopt. Values longer than 31
// characters already fail in Read.
std::optional<long> ReadNumber(int nodeType, int keyId, long min, long max) {
  char buf[32];
  if (Read(nodeType, keyId, buf, sizeof buf) != 1) return std::nullopt;
  long value = 0;
  // Passing the string end lets a ptr short of it reveal trailing text.
  const char* end = buf + std::strlen(buf);
  const auto [ptr, ec] = std::from_chars(buf, end, value);
  if (ec != std::errc() || ptr != end || ptr == buf || value < min || value > max) return std::nullopt;
  return value;
}

// The key lookup comes before the null-value check, so an unknown key logs "Failed to get key"
// whatever the value. No lock is taken here; the caller holds the status lock.
int Write(int nodeType, int keyId, const char* value) {
  const char* key = DYOGetStatusKey(nodeType, keyId);
  if (key == nullptr) {
    DYO_ERR("Failed to get key");
    return -1;
  }
  if (value == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  // A value holding CR or LF is refused here, which keeps one key per line.
  if (KLIBCFileSetKeyValue(StorePath().c_str(), key, value, kLineFormat) < 0) {
    DYO_ERR("Failed to set value of key (key:%s, value:%s)", key, Loggable(value));
    return -1;
  }
  return 0;
}

}  // namespace dyo::status

using dyo::status::StorePath;

extern "C" {

int DYOGetHAStatus(int nodeType, int keyId, char* buf, int size) {
  return dyo::status::Read(nodeType, keyId, buf, size);
}

int DYOSetHAStatus(int nodeType, int keyId, const char* value) {
  {
    // The write runs under the lock; the inner scope releases it before the flag is touched, and a
    // failed write returns without raising the flag.
    const dyo::HeldLock lock = dyo::status::TakeStatusLock();
    if (!lock.held()) {
      DYO_ERR("Failed to get filelock");
      return -1;
    }
    if (dyo::status::Write(nodeType, keyId, value) != 0) return -1;
  }  // released before the flag is raised
  // A failed flag is only logged: the value is already written, so the call still reports success.
  if (DYOSetHAStatusChangeFlag() != 0) DYO_ERR("Failed to set dyo status changed flag");
  return 0;
}

int DYORemoveHAStatus(int nodeType, int keyId) {
  // The lock is taken before the key lookup, so even a refused key waits for it. No change flag is
  // raised.
  const dyo::HeldLock lock = dyo::status::TakeStatusLock();
  if (!lock.held()) {
    DYO_ERR("Failed to get file lock for ha.status");
    return -1;
  }
  const char* key = DYOGetStatusKey(nodeType, keyId);
  if (key == nullptr) return -1;
  if (KLIBCFileRemoveKey(StorePath().c_str(), key) < 0) {
    DYO_ERR("Failed to remove key, key:%s", key);
    return -1;
  }
  return 0;
}

int DYOGetAndRemoveHAStatus(int nodeType, int keyId, char* buf, int size) {
  if (buf == nullptr || size <= 0) {
    DYO_ERR("Error parameter");
    return -1;
  }
  // Parameters and key are checked before locking, so those failures never wait for the lock.
  const char* key = DYOGetStatusKey(nodeType, keyId);
  if (key == nullptr) return -1;
  const dyo::HeldLock lock = dyo::status::TakeStatusLock();
  if (!lock.held()) {
    DYO_ERR("Failed to get file lock for ha.status");
    return -1;
  }
  // Holding the lock over both read and remove keeps another writer from changing the key between
  // them.
  const int rc = dyo::status::Read(nodeType, keyId, buf, size);
  if (rc < 0) {
    DYO_ERR("Failed to get ha.status key, role %d, key %d", nodeType, keyId);
    return -1;
  }
  // Removal only follows a present key; a failed removal is logged, yet 1 is still returned with
  // the value, so the key can be read again later.
  if (rc == 1 && KLIBCFileRemoveKey(StorePath().c_str(), key) < 0)
    DYO_ERR("Failed to remove key, key:%s", key);
  return rc;
}

// Creates or refreshes the flag file and returns the touch result.
int DYOSetHAStatusChangeFlag(void) { return KLIBCFileTouch(dyo::RootPath(dyo::status::kChangeFlag).c_str()); }

int DYOIsStatusChanged(void) {
  return KLIBCFileExist(dyo::RootPath(dyo::status::kChangeFlag).c_str()) ? 1 : 0;
}

int DYOCleanStatusChangeFlag(void) {
  // Fails when the flag is absent, so cleaning an already clean flag gives -1 and a log line.
  if (unlink(dyo::RootPath(dyo::status::kChangeFlag).c_str()) != 0) {
    DYO_ERR("Failed to clean status change flag");
    return -1;
  }
  return 0;
}

}  // extern "C"
