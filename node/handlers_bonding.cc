// The monitored interfaces while interfaces are bonded and when the reset
// button is pressed (local commands): Bonding (55) stops monitoring the
// interfaces being bonded and keeps the list as it was before, BondingDone
// (56) puts that list back when the bonding failed, and ResetButtonPress (62)
// monitors no interface.
//
// The list kept during a bonding lives in /var/run: a restart of the manager
// (which clears /tmp/dyo) finds it, a reboot does not. The bonding tool that
// would send BondingDone does not outlive a reboot either, and a list kept
// across one could only put back a list that is no longer the
// administrator's. A second Bonding before BondingDone keeps the first
// list: the one in use then is already reduced.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/kv_file.h"
#include "core/str_list.h"
#include "node/mgr_handlers.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

constexpr char kBackupFile[] = "/var/run/dyo_backup_conf_monitor_if";
constexpr char kBackupKey[] = "monitor_if";
constexpr char kBackupFormat[] = "%s=\"%s\"\n";
// Bytes read of the list, its terminating NUL included.
constexpr int kListSize = 153;
constexpr char kNoneMonitored[] = "no,no,no,no,no,no,no,no,no";
constexpr char kNotMonitored[] = "no";

std::string BackupPath() { return dyo::RootPath(kBackupFile); }

bool HasBackup() { return KLIBCFileExist(BackupPath().c_str()) == 1; }

void RemoveBackup() {
  if (std::remove(BackupPath().c_str()) != 0 && errno != ENOENT)
    DYO_ERR("Failed to remove %s: %m", kBackupFile);
}

bool SetMonitorList(const char* list, const char* error) {
  if (DYOSetHAConf(DYO_NODE_HA, DYO_CONF_MONITOR_IF, list) != 0) {
    DYO_ERR("%s", error);
    return false;
  }
  return true;
}

// Keeps the list in use unless a bonding already kept one. `made` tells
// whether this call made the backup.
bool KeepList(const std::string& list, bool* made) {
  *made = false;
  if (HasBackup()) {
    DYO_NOTICE("A bonding is already in progress: the monitored interfaces kept before it stay kept");
    return true;
  }
  if (KLIBCFileSetKeyValue(BackupPath().c_str(), kBackupKey, list.c_str(), kBackupFormat) != 1) {
    DYO_ERR("Failed to set value of key (path:%s, key:%s, value:%s)", kBackupFile, kBackupKey, list.c_str());
    return false;
  }
  *made = true;
  return true;
}

// `list` without monitoring for every interface `names` names; false (logged)
// for a name that is no interface of the list.
bool StopMonitoring(std::vector<std::string>* entries, std::string_view names) {
  const auto unknown = [&](const char* name) {
    DYO_ERR("IF name: %s, total monitor IF list count: %zu", name, entries->size());
    return false;
  };
  // An empty text names no interface at all.
  if (names.empty()) return unknown("");
  for (const std::string& name : dyo::SplitText(names)) {
    int index = -1;
    if (DYOParseIFIndex(name.c_str(), &index, 1, 0) != 0 || index < 0 ||
        static_cast<size_t>(index) + 1 >= entries->size())
      return unknown(name.c_str());
    (*entries)[static_cast<size_t>(index) + 1] = kNotMonitored;
  }
  return true;
}

int Bonding(const DYO_MSG* msg) {
  if (msg->dataSize >= DYO_MSG_DATA_SIZE) {
    DYO_ERR("The output data size is too large");
    return -1;
  }
  const std::string_view names(msg->data, strnlen(msg->data, msg->dataSize));
  char current[kListSize] = {};
  if (DYOGetHAConf(DYO_NODE_HA, DYO_CONF_MONITOR_IF, current, sizeof current) != 1) {
    DYO_ERR("Failed to get monitor interface");
    return -1;
  }
  current[sizeof current - 1] = '\0';
  bool made = false;
  if (!KeepList(current, &made)) return -1;
  std::vector<std::string> entries = dyo::SplitText(current);
  std::string joined;
  bool ok = StopMonitoring(&entries, names);
  if (ok) {
    joined = dyo::JoinText(entries);
    if (joined.size() >= kListSize) {
      DYO_ERR("Failed to dump list to str");
      ok = false;
    }
  }
  ok = ok && SetMonitorList(joined.c_str(), "Failed to set monitor interface to ha conf");
  // Nothing was changed: a backup this call made would only stand in the
  // way of the next bonding.
  if (!ok && made) RemoveBackup();
  return ok ? 0 : -1;
}

int BondingDone(const DYO_MSG* msg) {
  int32_t bonded = 0;
  if (msg->dataSize != sizeof bonded) {
    DYO_ERR("The output data size is not matched");
    return -1;
  }
  std::memcpy(&bonded, msg->data, sizeof bonded);
  if (bonded == 0) {
    char kept[kListSize] = {};
    if (!HasBackup() || KLIBCFileGetKeyValue(BackupPath().c_str(), kBackupKey, kept, sizeof kept, 0) <= 0) {
      DYO_ERR("Failed to get monitor IF from %s", kBackupFile);
      RemoveBackup();
      return -1;
    }
    kept[sizeof kept - 1] = '\0';
    // A list that could not be put back stays kept for another try.
    if (!SetMonitorList(kept, "Failed to set monitor interface to ha conf")) return -1;
  }
  RemoveBackup();
  return 0;
}

}  // namespace

int DYOHandleBonding(DYO_MSG* msg) {
  const int rc = Bonding(msg);
  msg->dataSize = 0;
  return rc;
}

int DYOHandleBondingDone(DYO_MSG* msg) {
  const int rc = BondingDone(msg);
  msg->dataSize = 0;
  return rc;
}

int DYOHandleResetButtonPress(DYO_MSG* msg) {
  msg->dataSize = 0;
  if (!SetMonitorList(kNoneMonitored, "Failed to reset monitored IF from ha conf")) return -1;
  return 0;
}
