// The sync record of the configuration store: the active node fills it from
// ha.conf, the passive node stores what it received.
#include <cstddef>
#include <cstring>
#include <string>

#include "core/conf_file.h"
#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/lock_file.h"
#include "core/peer_text.h"
#include "core/status_queries.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace {

struct SyncField {
  const char* key;
  size_t offset;
  size_t width;
  bool cached;  // also kept in ha.info.cache
  const char* get_error;
  const char* set_error;
};

const SyncField kSyncFields[] = {
    {"sn_ha", offsetof(DYO_SYNC_CONF, snHa), DYO_CONF_SN_SIZE, true, "Failed to get ha sn",
     "Failed to set ha sn"},
    {"sn0", offsetof(DYO_SYNC_CONF, sn0), DYO_CONF_SN_SIZE, false, "Failed to get sn0", "Failed to set sn0"},
    {"sn1", offsetof(DYO_SYNC_CONF, sn1), DYO_CONF_SN_SIZE, false, "Failed to get sn1", "Failed to set sn1"},
    {"sn_ha_custom", offsetof(DYO_SYNC_CONF, snHaCustom), DYO_CONF_SN_SIZE, true,
     "Failed to get ha custom sn", "Failed to set ha custom sn"},
    {"sn0_custom", offsetof(DYO_SYNC_CONF, sn0Custom), DYO_CONF_SN_SIZE, false, "Failed to get sn0 custom",
     "Failed to set sn0 custom"},
    {"sn1_custom", offsetof(DYO_SYNC_CONF, sn1Custom), DYO_CONF_SN_SIZE, false, "Failed to get sn1 custom",
     "Failed to set sn1 custom"},
    {"monitor_if", offsetof(DYO_SYNC_CONF, monitorIf), DYO_CONF_MONITOR_IF_SIZE, false,
     "Failed to get monitor if", "Failed to set monitor if"},
};

bool LockConf(FILE** stream) {
  if (DYOFileLock(DYO_LOCK_HA_CONF, dyo::timing::kStoreLockRetries, stream) == 0) return true;
  DYO_ERR("failed to get filelock for get ha.conf");
  return false;
}

}  // namespace

extern "C" int DYOGetSyncHAConf(DYO_SYNC_CONF* record) {
  if (record == nullptr) return -1;
  if (DYOGetLocalRole() != DYO_ROLE_ACTIVE) {
    DYO_ERR("call get sync ha conf on passive");
    return -1;
  }
  FILE* stream = nullptr;
  if (!LockConf(&stream)) return -1;
  dyo::HeldLock lock(stream);
  auto* bytes = reinterpret_cast<char*>(record);
  for (const SyncField& f : kSyncFields) {
    if (dyo::conf::ReadConf(f.key, bytes + f.offset, static_cast<int>(f.width)) < 0)
      DYO_ERR("%s", f.get_error);
  }
  record->valid = 1;
  return 0;
}

extern "C" int DYOSetSyncHAConf(const DYO_SYNC_CONF* record) {
  if (record == nullptr) return -1;
  if (DYOGetLocalRole() == DYO_ROLE_ACTIVE) {
    DYO_ERR("call set sync ha conf on active");
    return -1;
  }
  if (record->valid == 0) {
    DYO_ERR("Conf data is not OK. Skip initialize");
    return -1;
  }
  FILE* stream = nullptr;
  if (!LockConf(&stream)) return -1;
  dyo::HeldLock lock(stream);
  const auto* bytes = reinterpret_cast<const char*>(record);
  for (const SyncField& f : kSyncFields) {
    // The record comes from the partner: a field must end within its width and
    // hold no control character or quote. Such a field is refused rather than
    // mended, since a mended serial would name another node.
    const char* field = bytes + f.offset;
    if (!dyo::peer::IsClean(field, f.width)) {
      DYO_ERR("%s: bad value in the received record", f.set_error);
      continue;
    }
    const std::string text(field);
    if (dyo::conf::WriteConf(f.key, text.c_str()) != 0) DYO_ERR("%s", f.set_error);
    if (f.cached) dyo::conf::DropCached(f.key);
  }
  return 0;
}
