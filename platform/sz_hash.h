/* The platform's string hash: a bounded map of text keys to text values,
 * copied in. Used to hand named parameters to the notification service.
 * C ABI; a failed call records its error code (KLIBCErrGet). */
#ifndef DYO_PLATFORM_SZ_HASH_H
#define DYO_PLATFORM_SZ_HASH_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KLIBC_SZ_HASH KLIBC_SZ_HASH;

/* A hash that holds at most `size` entries (size > 0); NULL on failure. */
KLIBC_SZ_HASH* KLIBCSzHashAlloc(int size);
/* Sets `key` to a copy of `value`, replacing an existing value. 0, or -1 when
 * an argument is null or a new key would exceed the hash's size. */
int KLIBCSzHashSetValue(KLIBC_SZ_HASH* hash, const char* key, const char* value);
/* The value of `key`, NULL when absent; valid until the key is set again or
 * the hash is freed. */
const char* KLIBCSzHashGetValue(const KLIBC_SZ_HASH* hash, const char* key);
/* The number of entries; -1 for a null hash. */
int KLIBCSzHashCount(const KLIBC_SZ_HASH* hash);
/* Frees the hash; a null hash is ignored. */
void KLIBCSzHashFree(KLIBC_SZ_HASH* hash);

#ifdef __cplusplus
}

#include <map>
#include <string>

namespace dyo {

// The entries of `hash` in key order (empty for a null hash).
const std::map<std::string, std::string>& SzHashEntries(const KLIBC_SZ_HASH* hash);

}  // namespace dyo
#endif

#endif
