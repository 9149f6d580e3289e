// The upgrade marker: written by the origin pass of Upgrade, read back by the
// boot procedure of the node that installed, removed when the update ends.
#include "node/upgrade_info.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/kv_file.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

// Each key is written as key="value" on its own line.
constexpr char kFormat[] = "%s=\"%s\"\n";
constexpr char kKeySn[] = "upgrade_active_sn";
constexpr char kKeyType[] = "update_type";
constexpr char kKeyVersion[] = "update_version";
constexpr char kKeyFlash[] = "need_update_flash";
// "update_type" is read back into 4 bytes: at most 3 characters.
constexpr size_t kTypeChars = 3;

// `field` as text when it is NUL-terminated inside its bytes and not empty.
template <size_t N>
bool FieldText(const char (&field)[N], std::string* out) {
  // strnlen stops at N. A length of N means no NUL inside the array, so for char[4] holding four
  // letters it returns 4 and the field is refused. An empty field is refused too.
  const size_t len = strnlen(field, N);
  if (len == 0 || len == N) return false;
  out->assign(field, len);
  return true;
}

bool ReadKey(const std::string& path, const char* key, char* buf, int size) {
  // Any result of 1 or more is a successful read, and each failure is logged with its key.
  if (KLIBCFileGetKeyValue(path.c_str(), key, buf, size, 0) >= 1) return true;
  DYO_ERR("Failed to get value of key (path:%s, key:%s)", path.c_str(), key);
  return false;
}

}  // namespace

namespace dyo::upgrade {

// Applies the same checks WriteUpgradeInfo makes: 123 passes as three characters, 1000 fails with
// four, and -5 passes with two.
bool IsWellFormed(const DYO_UPGRADE_INFO& info) {
  std::string sn, version;
  return FieldText(info.activeSn, &sn) && FieldText(info.version, &version) &&
         std::to_string(info.updateType).size() <= kTypeChars;
}

bool WriteUpgradeInfo(const DYO_UPGRADE_INFO& info) {
  std::string sn;
  std::string version;
  const std::string type = std::to_string(info.updateType);
  if (!FieldText(info.activeSn, &sn) || !FieldText(info.version, &version) || type.size() > kTypeChars) {
    DYO_ERR("Bad upgrade record");
    return false;
  }
  const std::string path = dyo::RootPath(kMarker);
  std::error_code ec;
  // An earlier marker is removed first so its keys do not mix with the new ones. A failed removal
  // is ignored.
  std::filesystem::remove(path, ec);
  const struct {
    const char* key;
    std::string value;
  } lines[] = {
      {kKeySn, sn},
      {kKeyType, type},
      {kKeyVersion, version},
      {kKeyFlash, info.needUpdateFlash != 0 ? "yes" : "no"},
  };
  // Keys are written in this order, and the first failure stops the loop, leaving the keys already
  // written in the file.
  for (const auto& l : lines) {
    if (KLIBCFileSetKeyValue(path.c_str(), l.key, l.value.c_str(), kFormat) != 1) {
      DYO_ERR("Failed to set value of key (path:%s, key:%s, value:%s)", path.c_str(), l.key, l.value.c_str());
      return false;
    }
  }
  return true;
}

}  // namespace dyo::upgrade

extern "C" int DYOGetUpgradeInfo(const char* path, DYO_UPGRADE_INFO* info) {
  if (path == nullptr || info == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  // Values are read into a zeroed local and copied to *info only when all three required keys were
  // read, so *info is untouched on failure.
  DYO_UPGRADE_INFO read{};
  const std::string file = path;
  char type[kTypeChars + 1] = {};
  if (!ReadKey(file, kKeySn, read.activeSn, sizeof read.activeSn) ||
      !ReadKey(file, kKeyType, type, sizeof type) ||
      !ReadKey(file, kKeyVersion, read.version, sizeof read.version)) {
    return -1;
  }
  // Terminates values that filled their whole buffer.
  read.activeSn[sizeof read.activeSn - 1] = '\0';
  read.version[sizeof read.version - 1] = '\0';
  // Text that is not a number gives 0.
  read.updateType = static_cast<int32_t>(std::strtol(type, nullptr, 10));
  // The flash key is not required: its absence does not fail the read.
  read.needUpdateFlash = KLIBCFileCheckKeyValue(file.c_str(), kKeyFlash, "yes", 1);
  *info = read;
  return 0;
}

extern "C" int DYOClearUpgradeInfo(void) {
  // Used only in the error message.
  const std::string pattern = dyo::RootPath(dyo::upgrade::kMarker) + "*";
  const std::filesystem::path dir = dyo::RootPath("/");
  const std::string prefix = std::filesystem::path(dyo::upgrade::kMarker).filename();
  std::error_code ec;
  int removed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    // Matches every entry whose name begins with the marker's name, so the marker and any entry
    // extending its name are removed.
    if (entry.path().filename().string().rfind(prefix, 0) != 0) continue;
    std::error_code rm;
    std::filesystem::remove_all(entry.path(), rm);
    if (rm) DYO_ERR("Failed to remove %s: %s", entry.path().c_str(), rm.message().c_str());
    // Counted even when the removal failed.
    ++removed;
  }
  // An unreadable directory or no matching entry returns -1, so clearing when no marker exists
  // reports failure.
  if (ec || removed == 0) {
    DYO_ERR("Failed to glob '%s'", pattern.c_str());
    return -1;
  }
  return 0;
}
