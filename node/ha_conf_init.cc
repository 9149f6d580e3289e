// The installer's ha.conf initialisers. Both hold the ha.conf lock for their
// whole run. A new ha.conf is built under a temporary name beside the final
// one and linked into place only once complete, so a failed installation
// leaves no ha.conf behind and can simply run again; a migration edits the
// existing file in place.
#include "node/ha_conf_init.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "core/conf_file.h"
#include "core/conf_store.h"
#include "core/file_lock.h"
#include "core/kv_file.h"
#include "core/lock_file.h"
#include "core/serial_number.h"
#include "core/str_list.h"
#include "node/ha_conf_seed.h"
#include "node/mac_list.h"
#include "node/md_uuid.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timings.h"
#include "platform/unique_fd.h"

namespace {

constexpr int kMonitorIfEntries = 9;
constexpr int kMonitorServiceEntries = 16;
constexpr mode_t kConfMode = 0644;
constexpr char kExists[] = "ERROR: call initialize HA Conf when ha.conf exist.";

bool SetKey(const std::string& path, const char* key, const std::string& value) {
  return KLIBCFileSetKeyValue(path.c_str(), key, value.c_str(), dyo::conf::kValueFormat) == 1;
}

// "no" `count` times, joined by ",".
std::string NothingMonitored(int count) {
  std::string list;
  for (int i = 0; i < count; ++i) list += i == 0 ? "no" : ",no";
  return list;
}

// The node's serials and MAC list as the pair's and as node 0's. 0 or -1.
int WriteIdentity(const std::string& path, const dyo::haconf::MacSource& macs) {
  char sn[DYO_CONF_SN_SIZE] = {};
  if (DYOGetOriginalSerialNumber(sn, sizeof sn) != 0 || sn[0] == '\0') {
    DYO_ERR("Failed to get local sn");
    return -1;
  }
  if (!SetKey(path, "sn_ha", sn)) {
    DYO_ERR("Failed to initialize sn_ha");
    return -1;
  }
  if (!SetKey(path, "sn0", sn)) {
    DYO_ERR("Failed to initialize sn0");
    return -1;
  }
  char custom[DYO_CONF_SN_SIZE] = {};
  if (DYOGetCustomSerialNumber(custom, sizeof custom) != 0) {
    DYO_ERR("Failed to get local sn");
    return -1;
  }
  if (!SetKey(path, "sn_ha_custom", custom)) DYO_ERR("Failed to initialize sn_ha_custom");
  if (!SetKey(path, "sn0_custom", custom)) DYO_ERR("Failed to initialize sn0_custom");
  const std::optional<std::string> list = macs();
  const std::string fitted = list ? dyo::mac::JoinWhole(dyo::SplitText(*list)) : "";
  if (fitted.empty()) {
    DYO_ERR("Failed to get mac address");
    return -1;
  }
  if (!SetKey(path, "mac_all_ha", fitted)) {
    DYO_ERR("Failed to initialize mac_ha");
    return -1;
  }
  if (!SetKey(path, "mac_all0", fitted)) {
    DYO_ERR("Failed to initialize mac0");
    return -1;
  }
  return 0;
}

// A file written under a temporary name beside `path` and linked into place
// when complete; removed when not committed.
class NewFile {
 public:
  explicit NewFile(std::string path) : path_(std::move(path)) {}
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;
  ~NewFile() {
    if (!temp_.empty()) unlink(temp_.c_str());
  }

  // The empty temporary file with the final mode. False on failure.
  bool Create() {
    std::string name = path_ + ".XXXXXX";
    const dyo::UniqueFd fd(mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) return false;
    temp_ = name;
    return fchmod(fd.get(), kConfMode) == 0;
  }
  const std::string& temp() const { return temp_; }
  // Gives the file its final name; fails, leaving nothing, when the name is
  // taken. The key/value writes have already synced its content.
  bool Commit() {
    if (link(temp_.c_str(), path_.c_str()) != 0) return false;
    unlink(temp_.c_str());
    temp_.clear();
    const std::string dir = std::filesystem::path(path_).parent_path().string();
    const dyo::UniqueFd dfd(open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd.valid()) fsync(dfd.get());  // the new name on disk too; best effort
    return true;
  }

 private:
  const std::string path_;
  std::string temp_;
};

// 1 when `path` exists, 0 when it does not, -1 when that cannot be told.
int Exists(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) == 0) return 1;
  if (errno == ENOENT) return 0;
  DYO_ERR("Failed to stat %s: %m", path.c_str());
  return -1;
}

bool RemoveKeys(const std::string& path, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (KLIBCFileRemoveKey(path.c_str(), key) < 0) return false;
  return true;
}

// The cached copies of the pair's identity follow a rewritten ha.conf of this
// node (the lock is held).
void DropCachedIdentity(const std::string& path) {
  if (path != dyo::RootPath(dyo::conf::kHaConfPath)) return;
  for (const char* key : {"sn_ha", "sn_ha_custom", "mac_all_ha"}) dyo::conf::DropCached(key);
}

// Runs `body` on the resolved path under the ha.conf lock. 0 or -1.
template <typename Body>
int UnderConfLock(const char* confPath, Body body) {
  if (confPath == nullptr || confPath[0] == '\0') {
    DYO_ERR("Error parameter");
    return -1;
  }
  FILE* stream = nullptr;
  if (DYOFileLock(DYO_LOCK_HA_CONF, dyo::timing::kStoreLockRetries, &stream) != 0) {
    DYO_ERR("Failed to get file lock for ha.sconf");
    return -1;
  }
  const dyo::HeldLock lock(stream);
  const std::string path = dyo::RootPath(confPath);
  const int result = body(path);
  if (result == 0) DropCachedIdentity(path);
  return result;
}

}  // namespace

int dyo::haconf::CreateConf(const char* confPath, const MacSource& macs) {
  return UnderConfLock(confPath, [&](const std::string& path) {
    const int exists = Exists(path);
    if (exists != 0) {
      if (exists > 0) DYO_ERR("%s", kExists);
      return -1;
    }
    NewFile file(path);
    if (!file.Create()) {
      DYO_ERR("Failed to create %s: %m", path.c_str());
      return -1;
    }
    if (WriteIdentity(file.temp(), macs) != 0) {
      DYO_ERR("Failed to initial conf sn and mac");
      return -1;
    }
    if (!SetKey(file.temp(), "monitor_if", NothingMonitored(kMonitorIfEntries)) ||
        !SetKey(file.temp(), "monitor_service", NothingMonitored(kMonitorServiceEntries))) {
      DYO_ERR("Failed to initialize dyo conf");
      return -1;
    }
    if (!file.Commit()) {
      DYO_ERR("Failed to create %s: %m", path.c_str());
      return -1;
    }
    return 0;
  });
}

int dyo::haconf::MigrateConf(const char* confPath, const MacSource& macs) {
  return UnderConfLock(confPath, [&](const std::string& path) {
    const int exists = Exists(path);
    if (exists != 1) {
      if (exists == 0) DYO_ERR("%s", kExists);
      return -1;
    }
    if (!RemoveKeys(path, {"mac_all1", "mac_all0"})) {
      DYO_ERR("Failed to remtoe key for mac_all1");
      return -1;
    }
    if (!RemoveKeys(path, {"sn0", "sn0_custom", "sn1", "sn1_custom", "sn_ha"})) {
      DYO_ERR("Failed to remtoe key for sn1");
      return -1;
    }
    if (WriteIdentity(path, macs) != 0) {
      DYO_ERR("Failed to initial conf sn and mac");
      return -1;
    }
    return 0;
  });
}

namespace {

std::optional<std::string> NodeMacList() {
  char buf[DYO_CONF_MAC_ALL_SIZE] = {};
  if (DYOGetAllMacStr(buf, sizeof buf) != 0) return std::nullopt;
  return std::string(buf);
}

}  // namespace

extern "C" int KIVODYOInitialHAConf(const char* confPath) {
  return dyo::haconf::CreateConf(confPath, NodeMacList);
}

extern "C" int KIVODYOInitialHAConfForMigrate(const char* confPath) {
  return dyo::haconf::MigrateConf(confPath, NodeMacList);
}
