#include "core/conf_file.h"

#include <unistd.h>

#include <string>

#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/kv_file.h"
#include "core/lock_file.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace dyo::conf {

int ReadConf(const char* key, char* buf, int size) {
  const std::string path = RootPath(kHaConfPath);
  const int got = KLIBCFileGetKeyValue(path.c_str(), key, buf, size, 0);
  return got > 0 ? 1 : got;
}

int WriteConf(const char* key, const char* value) {
  const std::string path = RootPath(kHaConfPath);
  if (KLIBCFileSetKeyValue(path.c_str(), key, value, kValueFormat) < 0) {
    DYO_ERR("Failed to set value of key (path:%s, key:%s, value:%s)", path.c_str(), key, value);
    return -1;
  }
  return 0;
}

bool IsCachedKey(int nodeType, int keyId) {
  return nodeType == DYO_NODE_HA &&
         (keyId == DYO_CONF_SN || keyId == DYO_CONF_MAC_ALL || keyId == DYO_CONF_SN_CUSTOM);
}

int CachedRead(const char* key, char* buf, int size, bool lock_held) {
  const std::string cache = RootPath(kCachePath);
  if (KLIBCFileGetKeyValue(cache.c_str(), key, buf, size, 0) > 0) return 1;
  FILE* stream = nullptr;
  if (!lock_held && DYOFileLock(DYO_LOCK_HA_CONF, 0, &stream) != 0) {
    // A writer holds the lock: answer from ha.conf and leave the cache alone,
    // so a value read before its write cannot land in the cache after it.
    return ReadConf(key, buf, size);
  }
  HeldLock lock(stream);
  const int found = ReadConf(key, buf, size);
  if (found == 1) KLIBCFileSetKeyValue(cache.c_str(), key, buf, kValueFormat);  // a miss is refilled later
  return found;
}

void DropCached(const char* key) {
  const std::string cache = RootPath(kCachePath);
  if (!KLIBCFileExist(cache.c_str())) return;
  if (KLIBCFileRemoveKey(cache.c_str(), key) >= 0) return;
  // Could not rewrite the cache: remove it whole, the next reads refill it.
  if (unlink(cache.c_str()) != 0) DYO_ERR("Unlink ha.info.cached failed");
}

}  // namespace dyo::conf
