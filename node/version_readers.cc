// Version readers: the manager daemon version file, the flash version file,
// and the system VERSION file's build and small-fix numbers as fallback.
#include "node/version_readers.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/kv_file.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

// Builds above this number make FlashVersionText zero-pad the small-fix number and make
// DYOHasNewBootDaemonInFlash report 1.
constexpr int kNewBootDaemonBuild = 7393;

// A decimal number that fills `text`; nothing otherwise.
bool Decimal(const char* text, long* out) {
  if (text[0] == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // An end pointer short of the terminator rejects trailing text such as "12a". ERANGE and the INT
  // bounds reject values no int can hold, so callers can cast safely to int.
  if (*end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *out = v;
  return true;
}

bool ReadKey(const char* abs_path, const char* key, char* buf, int size) {
  // Only a positive return from the key lookup counts as found; the path is resolved through
  // RootPath first.
  return KLIBCFileGetKeyValue(dyo::RootPath(abs_path).c_str(), key, buf, size, 0) > 0;
}

}  // namespace

std::string dyo::version::FlashVersionText(const char* build, const char* smallfix) {
  long n = 0;
  if (build == nullptr || smallfix == nullptr || !Decimal(build, &n)) return {};
  char buf[64] = {};
  // Example: build "7394" with smallfix "5" gives "73940005"; build "7000" with smallfix "12"
  // gives "7000012", with the small-fix text copied as read.
  if (n > kNewBootDaemonBuild) {
    std::snprintf(buf, sizeof buf, "%d0%03d", std::atoi(build), std::atoi(smallfix));
  } else {
    std::snprintf(buf, sizeof buf, "%s0%s", build, smallfix);
  }
  return buf;
}

extern "C" int DYOGetDaemonVersion(void) {
  char buf[64] = {};
  long v = 0;
  if (!ReadKey("/tmp/.dyo_mgr_daemon_version", "ha_mgr_daemon_version", buf, sizeof buf) ||
      !Decimal(buf, &v)) {
    DYO_ERR("Failed to get local ha mgr daemon version");
    return -1;
  }
  // A stored zero or negative number is reported as -1, the same as a missing file or key.
  return v > 0 ? static_cast<int>(v) : -1;
}

extern "C" int DYOHasNewBootDaemonInFlash(uint32_t* out) {
  char build[32] = {};
  long n = 0;
  if (out == nullptr || !ReadKey("/etc.defaults/VERSION", "buildnumber", build, sizeof build) ||
      !Decimal(build, &n)) {
    DYO_ERR("Failed to get local version");
    return -1;
  }
  *out = n > kNewBootDaemonBuild ? 1 : 0;
  return 0;
}

extern "C" int DYOGetFlashVersion(char* buf, int size) {
  if (buf == nullptr || size <= 0) {
    DYO_ERR("Failed to get flash version");
    return -1;
  }
  const std::string flash = dyo::RootPath("/.flash_version");
  // The flash version file wins when present. If its key cannot be read, the error is logged and
  // the VERSION-file fallback is used instead of failing.
  if (KLIBCFileExist(flash.c_str()) == 1) {
    if (KLIBCFileGetKeyValue(flash.c_str(), "flash_version", buf, size, 0) > 0) return 0;
    DYO_ERR("Failed to get flash version [0x%04X %s:%d]", KLIBCErrGet(), KLIBCErrorGetFile(),
            KLIBCErrorGetLine());
  }
  char build[32] = {}, smallfix[4] = {};
  if (!ReadKey("/etc.defaults/VERSION", "buildnumber", build, sizeof build)) {
    DYO_ERR("Failed to get local version");
    return -1;
  }
  if (!ReadKey("/etc.defaults/VERSION", "smallfixnumber", smallfix, sizeof smallfix)) {
    DYO_ERR("Failed to get smallfix version");
    return -1;
  }
  uint32_t fresh = 0;
  // Besides its own failures, this call fails when buildnumber is not decimal, so FlashVersionText
  // below always gets a number and never returns empty.
  if (DYOHasNewBootDaemonInFlash(&fresh) != 0) {
    DYO_ERR("Failed to check whether local has new boot daemon in the flash");
    return -1;
  }
  std::snprintf(buf, static_cast<size_t>(size), "%s",
                dyo::version::FlashVersionText(build, smallfix).c_str());
  return 0;
}
