// Update requests to the manager: the start of an upgrade or small update
// (with the boot-device version the partner must follow) and its failure.
#include <cstring>
#include <string>

#include "core/core_queries.h"
#include "core/core_request.h"
#include "core/flag_file.h"
#include "core/kv_file.h"
#include "core/serial_number.h"
#include "core/status_queries.h"
#include "platform/exec.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

// Command numbers for the manager. The tests confirm 17 and 18.
constexpr uint32_t kUpgrade = 17;
constexpr uint32_t kUpgradeFail = 18;
constexpr int64_t kUpgradeReplyWait = 60;
constexpr const char* kFlashVersion = "/.flash_version";
constexpr const char* kFlashVersionBackup = "/tmp/dyo/.flash_version_backup";

// Runs tool with -f on the two paths after mapping both through RootPath. what is used only in the
// log message.
bool CopyFile(const char* tool, const char* from, const char* to, const char* what) {
  const std::string src = dyo::RootPath(from);
  const std::string dst = dyo::RootPath(to);
  if (dyo::Exec({tool, "-f", src, dst}) == 0) return true;
  DYO_ERR("Failed to execute '%s -f %s %s'", what, src.c_str(), dst.c_str());
  return false;
}

// Puts the backed-up boot-device version back.
void RestoreFlashVersion() {
  // Runs only while the backup exists. The mv consumes the backup, so a second restore does
  // nothing. A failed move is logged and otherwise ignored.
  if (dyo::flag::Exists(kFlashVersionBackup)) CopyFile("/bin/mv", kFlashVersionBackup, kFlashVersion, "mv");
}

// Backs up "/.flash_version" and sets the version the boot device should carry.
bool SetFlashVersion(const char* version) {
  // The backup is taken before the file is changed. If writing the new value then fails, the
  // backup is moved back, so the file keeps its old version.
  if (!CopyFile("/bin/cp", kFlashVersion, kFlashVersionBackup, "cp")) return false;
  const std::string path = dyo::RootPath(kFlashVersion);
  if (KLIBCFileSetKeyValue(path.c_str(), "flash_version", version, "%s=\"%s\"\n") < 0) {
    DYO_ERR("Failed to set value of key (path:%s, key:%s, value:%s)", path.c_str(), "flash_version", version);
    RestoreFlashVersion();
    return false;
  }
  return true;
}

int BuildAndSend(const char* version, int needUpdateFlash, int updateType) {
  // The version must fit in the record's field with its NUL. A null or over-long version gives -1
  // before anything is changed.
  if (version == nullptr || std::strlen(version) >= sizeof DYO_UPGRADE_INFO::version) return -1;
  DYO_UPGRADE_INFO record{};
  record.needUpdateFlash = needUpdateFlash;
  record.updateType = updateType;
  std::strcpy(record.version, version);
  // activeSn is the node's original serial. If it is missing or empty, nothing is sent.
  if (DYOGetOriginalSerialNumber(record.activeSn, sizeof record.activeSn) != 0 ||
      record.activeSn[0] == '\0') {
    DYO_ERR("Failed to get sn");
    return -1;
  }
  return DYOUpgrade(&record);
}

}  // namespace

extern "C" int DYOUpgrade(const DYO_UPGRADE_INFO* record) {
  // Returns -1 for a null record or a manager that is not running. Returns -2 when the partner is
  // seen only by the expander heartbeat. Every later failure gives -1.
  if (record == nullptr || !DYOIsManagerRunning()) return -1;
  // Refuse before the boot-device version is touched, so a refused request
  // leaves no new version behind.
  if (DYOIsRemoteAliveByExpanderHB() && !DYOIsRemoteAliveByNet()) return -2;
  // The copy is one byte larger than the field and zeroed, so the version is terminated even when
  // the field is full with no NUL.
  char version[sizeof record->version + 1] = {};
  std::memcpy(version, record->version, sizeof record->version);
  if (record->needUpdateFlash && !SetFlashVersion(version)) return -1;
  // This call waits for the reply, up to kUpgradeReplyWait. If it fails, the version is restored
  // only when this call changed it.
  const int rc = dyo::core::SendCommand(kUpgrade, record, sizeof *record, true, kUpgradeReplyWait);
  if (rc != 0) {
    DYO_ERR("Failed to send request: %d", static_cast<int>(kUpgrade));
    if (record->needUpdateFlash) RestoreFlashVersion();
    return -1;
  }
  return 0;
}

extern "C" int KIVODYOUpgrade(const char* version) {
  if (!DYOIsManagerRunning()) {
    DYO_ERR("DYO Manager is not running. Can't do upgrade");
    return -1;
  }
  const int rc = BuildAndSend(version, 1, 1);
  if (rc == 0) return 0;
  DYO_ERR("Failed to send upgrade request");
  // -2 is passed on unchanged, and every other failure becomes -1.
  return rc == -2 ? -2 : -1;
}

extern "C" int KIVODYOSmallUpdate(const char* version, int needUpdateFlash) {
  if (!DYOIsManagerRunning()) {
    DYO_ERR("DYO Manager is not running. Can't do small update");
    return -1;
  }
  // A small update sends updateType 2, and the caller chooses whether the boot-device version is
  // changed. Here -2 is returned as -1.
  if (BuildAndSend(version, needUpdateFlash, 2) == 0) return 0;
  DYO_ERR("Failed to send upgrade request");
  return -1;
}

extern "C" int DYOUpgradeFail(void) {
  if (!DYOIsManagerRunning()) return -1;
  // The restore comes before the send, so the version file goes back even when the manager cannot
  // be reached.
  RestoreFlashVersion();
  if (dyo::core::SendCommand(kUpgradeFail, nullptr, 0, true, kUpgradeReplyWait) != 0) {
    DYO_ERR("Failed to send request: %d", static_cast<int>(kUpgradeFail));
    return -1;
  }
  return 0;
}

namespace {

// not_running is logged when the manager is not running, so the log shows which notice was
// refused.
int NotifyUpgradeFailed(const char* not_running) {
  if (!DYOIsManagerRunning()) {
    DYO_ERR("%s", not_running);
    return -1;
  }
  if (DYOUpgradeFail() == 0) return 0;
  DYO_ERR("Failed to send upgrade fail request");
  return -1;
}

}  // namespace

extern "C" int KIVODYOUpgradeFail(void) {
  return NotifyUpgradeFailed("DYO Manager is not running. Can't notify upgrade failed");
}
extern "C" int KIVODYOSmallUpdateFail(void) {
  return NotifyUpgradeFailed("DYO Manager is not running. Can't notify small update failed");
}
