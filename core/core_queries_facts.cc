// Node facts: the system version, the partner's and the pair's serial
// numbers, the pair's MAC addresses and console output.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/conf_store.h"
#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/mgr_client.h"
#include "core/serial_number.h"
#include "core/sz_list_ptr.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

constexpr const char* kVersionFile = "/etc.defaults/VERSION";

// Reads the key's value into an 8-byte buffer and parses its leading decimal digits. Fails when
// the key is missing or empty, when no digits lead the text, or when strtol reports a range error.
// Text after the digits is ignored.
bool ReadVersionPart(const std::string& path, const char* key, long* out) {
  char text[8] = {};
  if (KLIBCFileGetKeyValue(path.c_str(), key, text, sizeof text, 0) <= 0) return false;
  char* end = nullptr;
  // errno is cleared so that a stale range error from an earlier call is not taken for this one.
  errno = 0;
  *out = std::strtol(text, &end, 10);
  return end != text && errno == 0;
}

// Copies `value` into `buf` when it fits. 0 or -1.
int CopyOut(const char* value, char* buf, int size) {
  const size_t n = std::strlen(value);
  // The value needs room for its NUL: a 17-character MAC needs size 18 or more. On refusal, buf is
  // left untouched.
  if (n >= static_cast<size_t>(size)) return -1;
  std::memcpy(buf, value, n + 1);
  return 0;
}

}  // namespace

extern "C" int GetSysVersion(int* out) {
  if (out == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  const std::string path = dyo::RootPath(kVersionFile);
  long major = 0, minor = 0;
  if (!ReadVersionPart(path, "majorversion", &major)) {
    DYO_ERR("Failed to read major version from %s", path.c_str());
    return -1;
  }
  if (!ReadVersionPart(path, "minorversion", &minor)) {
    DYO_ERR("Failed to read minor version from %s", path.c_str());
    return -1;
  }
  *out = static_cast<int>(major * 100 + minor);
  return 0;
}

extern "C" int DYOGetRemoteSerialNumber(char* buf, int size) {
  if (buf == nullptr || size <= 0) return -1;
  // Only a result of 1 from DYOGetHAConf counts as success, and it is reported as 0. Every other
  // result becomes -1.
  return DYOGetHAConf(DYO_NODE_REMOTE, DYO_CONF_SN, buf, size) == 1 ? 0 : -1;
}

extern "C" int KIVODYOGetSerialNumber(int custom, char* buf, int size) {
  if (!KLIBCSupportDualhead()) {
    DYO_ERR("This model is not dual head");
    return -1;
  }
  if (buf == nullptr || size <= 0) return -1;
  // A non-empty custom serial from the HA conf wins. Otherwise the call falls back to
  // DYOGetCustomSerialNumber, and an empty HA value counts as absent.
  if (custom) {
    if (DYOGetHAConf(DYO_NODE_HA, DYO_CONF_SN_CUSTOM, buf, size) == 1 && buf[0] != '\0') return 0;
    return DYOGetCustomSerialNumber(buf, size) == 0 ? 0 : -1;
  }
  // Without the pair serial in the HA conf, the node's original serial is used. The error is
  // logged even when that fallback then succeeds.
  if (DYOGetHAConf(DYO_NODE_HA, DYO_CONF_SN, buf, size) == 1 && buf[0] != '\0') return 0;
  DYO_ERR("Failed to get ha serial number from ha conf");
  if (DYOGetOriginalSerialNumber(buf, size) != 0) {
    DYO_ERR("Failed to get original serial number");
    return -1;
  }
  return 0;
}

extern "C" int KIVODYOGetMac(int index, char* buf, int size) {
  if (!KLIBCSupportDualhead()) {
    DYO_ERR("This model is not dual head");
    return -1;
  }
  // The argument checks run after the dual-head check, so on other models bad arguments still give
  // the same -1.
  if (buf == nullptr || size <= 0 || index < 0) return -1;
  char macs[DYO_CONF_MAC_ALL_SIZE] = {};
  if (DYOGetHAConf(DYO_NODE_HA, DYO_CONF_MAC_ALL, macs, sizeof macs) != 1) {
    DYO_ERR("Failed to get ha mac address from ha conf");
    return -1;
  }
  std::vector<std::string> items;
  // The comma-separated MAC list is indexed from 0. With two entries, index 1 is the second MAC
  // and index 2 fails.
  if (!dyo::SplitText(macs, ",", &items)) {
    DYO_ERR("Failed to strsep");
    return -1;
  }
  if (static_cast<size_t>(index) >= items.size() || CopyOut(items[index].c_str(), buf, size) != 0) {
    DYO_ERR("Failed to get mac from list");
    return -1;
  }
  return 0;
}

extern "C" int DYOConsoleOutput(const char* text) {
  if (text == nullptr) {
    DYO_ERR("Bad @param");
    return -1;
  }
  const std::string path = dyo::RootPath("/dev/console");
  // The "e" in the mode is the glibc flag for close-on-exec.
  FILE* console = std::fopen(path.c_str(), "we");
  if (console == nullptr) {
    DYO_ERR("Failed to open %s", path.c_str());
    return -1;
  }
  const int written = std::fprintf(console, "%s\n", text);
  // fclose runs before the fprintf result is tested, so the stream is closed on every path. An
  // error at close also counts as a failure.
  const int closed = std::fclose(console);
  if (written < 0 || closed != 0) {
    DYO_ERR("Failed to fprintf");
    return -1;
  }
  return 0;
}
