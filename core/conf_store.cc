// Reads and writes of ha.conf by key id, the cache rebuild and the change
// flags of the configuration store.
#include "core/conf_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/conf_file.h"
#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/flag_file.h"
#include "core/kv_file.h"
#include "core/lock_file.h"
#include "core/status_queries.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timings.h"

namespace {

using dyo::conf::CachedRead;

// Takes the configuration lock with the usual retries; logs a time-out.
bool LockConf(FILE** stream) {
  // Unlike the single attempt in CachedRead, this waits through the store's retry count.
  if (DYOFileLock(DYO_LOCK_HA_CONF, dyo::timing::kStoreLockRetries, stream) == 0) return true;
  DYO_ERR("failed to get filelock for get ha.conf");
  return false;
}

}  // namespace

extern "C" int DYOGetHAConf(int nodeType, int keyId, char* buf, int size) {
  if (buf == nullptr || size <= 0) return -1;
  const char* key = DYOGetConfKey(nodeType, keyId);
  if (key == nullptr) return -1;
  // Cached keys skip the lock taken below. CachedRead locks only when it has to refill the cache
  // from ha.conf.
  if (dyo::conf::IsCachedKey(nodeType, keyId)) return CachedRead(key, buf, size, false);
  FILE* stream = nullptr;
  if (!LockConf(&stream)) return -1;
  dyo::HeldLock lock(stream);
  return dyo::conf::ReadConf(key, buf, size);
}

extern "C" int DYOSetHAConf(int nodeType, int keyId, const char* value) {
  // This is checked before the key lookup, so a non-active node gets -1 without any file access.
  if (DYOGetLocalRole() != DYO_ROLE_ACTIVE) {
    DYO_ERR("Call set ha.conf on passive");
    return -1;
  }
  const char* key = DYOGetConfKey(nodeType, keyId);
  if (key == nullptr || value == nullptr) return -1;
  FILE* stream = nullptr;
  if (!LockConf(&stream)) return -1;
  dyo::HeldLock lock(stream);
  const int written = dyo::conf::WriteConf(key, value);
  // Even a failed write may have changed the file: drop any cached copy.
  if (dyo::conf::IsCachedKey(nodeType, keyId)) dyo::conf::DropCached(key);
  // The change flag is raised even when the write failed. The caller still gets the write's
  // result.
  if (DYOSetConfChangeFlag() != 0) DYO_ERR("Failed to set ha conf change flag");
  return written;
}

extern "C" int DYOPrepareCachedConf(void) {
  FILE* stream = nullptr;
  // This lock is held for the whole rebuild, which is why the reads below pass lock_held = true
  // and never try to lock again.
  if (!LockConf(&stream)) return -1;
  dyo::HeldLock lock(stream);
  const std::string cache = dyo::RootPath(dyo::conf::kCachePath);
  struct stat st {};
  // Only a regular file is removed. A symlink or directory at the cache path is left in place.
  if (lstat(cache.c_str(), &st) == 0 && S_ISREG(st.st_mode) && unlink(cache.c_str()) != 0) {
    DYO_ERR("Unlink ha.info.cached failed");
  }
  char sn[DYO_CONF_SN_SIZE];
  char custom[DYO_CONF_SN_SIZE];
  char mac[DYO_CONF_MAC_ALL_SIZE];
  // With the cache gone, each read misses, reads ha.conf and writes the value back into the cache.
  // Failures are only logged, and the call still returns 0.
  if (CachedRead("sn_ha", sn, sizeof sn, true) != 1) DYO_ERR("Failed to get ha sn cached");
  if (CachedRead("sn_ha_custom", custom, sizeof custom, true) != 1) DYO_ERR("Failed to get ha cus sn cached");
  if (CachedRead("mac_all_ha", mac, sizeof mac, true) != 1) DYO_ERR("Failed to get mac all cached");
  return 0;
}

// Each flag is the presence of its file under the paths set in conf_file.h.
extern "C" int DYOSetConfChangeFlag(void) { return dyo::flag::Touch(dyo::conf::kChangeFlagPath); }
extern "C" int DYOIsConfChanged(void) { return dyo::flag::Exists(dyo::conf::kChangeFlagPath); }
extern "C" int DYOCleanConfChangeFlag(void) { return dyo::flag::Remove(dyo::conf::kChangeFlagPath); }

extern "C" int DYOSetNetConfChanging(int changing) {
  // A nonzero `changing` creates the file, and zero removes it.
  return changing ? dyo::flag::Touch(dyo::conf::kNetConfChangingPath)
                  : dyo::flag::Remove(dyo::conf::kNetConfChangingPath);
}
extern "C" int DYOIsNetConfChanging(void) { return dyo::flag::Exists(dyo::conf::kNetConfChangingPath); }
