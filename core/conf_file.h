// Plumbing of the configuration store shared by its operations: the file
// paths, direct reads and writes of ha.conf, and the read cache of the pair's
// identity values.
#pragma once

namespace dyo::conf {

inline constexpr const char* kHaConfPath = "/usr/kivo/etc/kivodyo/ha.conf";
inline constexpr const char* kCachePath = "/tmp/dyo/ha.info.cache";
inline constexpr const char* kChangeFlagPath = "/tmp/dyo/.dyo.conf.changed";
inline constexpr const char* kNetConfChangingPath = "/tmp/dyo/.dyo.net.conf.changing";
// Values are written quoted.
inline constexpr const char* kValueFormat = "%s=\"%s\"\n";

// `key` of ha.conf into `buf`: 1 present, 0 absent, -1 error. No lock.
int ReadConf(const char* key, char* buf, int size);
// Writes `key`; 0, or -1 with the failure logged. No lock.
int WriteConf(const char* key, const char* value);

// True for the keys kept in the cache: the pair's serial, custom serial and
// MAC addresses (node type HA with DYO_CONF_SN, DYO_CONF_MAC_ALL,
// DYO_CONF_SN_CUSTOM).
bool IsCachedKey(int nodeType, int keyId);
// The value from the cache, or from ha.conf, which then refills the cache.
// `lock_held`: the caller holds the configuration lock; otherwise the refill
// takes it (one attempt) so it cannot race a writer, and is skipped when busy.
int CachedRead(const char* key, char* buf, int size, bool lock_held);
// Drops `key` from the cache after ha.conf changed (caller holds the lock).
void DropCached(const char* key);

}  // namespace dyo::conf
