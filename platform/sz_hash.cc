// The string hash: a C handle over an ordered map with a fixed capacity.
#include "platform/sz_hash.h"

#include <new>

#include "core/kv_error.h"
#include "core/kv_file.h"

// Capacity is fixed at allocation. An ordered map keeps SzHashEntries in key order.
struct KLIBC_SZ_HASH {
  size_t capacity = 0;
  std::map<std::string, std::string> entries;
};

// A size of zero or less is refused, since it would make every set fail.
extern "C" KLIBC_SZ_HASH* KLIBCSzHashAlloc(int size) {
  if (size <= 0) {
    KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
    return nullptr;
  }
  auto* hash = new (std::nothrow) KLIBC_SZ_HASH;
  if (hash == nullptr) {
    KLIBC_SET_ERR(KLIBC_ERR_OUT_OF_MEMORY);
    return nullptr;
  }
  hash->capacity = static_cast<size_t>(size);
  return hash;
}

// Replacing an existing key succeeds even at capacity; only a new key can hit
// KLIBC_ERR_LIST_TOO_LONG. For example, with size 1, setting "a" twice succeeds, then setting "b"
// fails.
extern "C" int KLIBCSzHashSetValue(KLIBC_SZ_HASH* hash, const char* key, const char* value) {
  if (hash == nullptr || key == nullptr || value == nullptr) {
    KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
    return -1;
  }
  try {
    auto found = hash->entries.find(key);
    if (found != hash->entries.end()) {
      found->second = value;
      return 0;
    }
    if (hash->entries.size() >= hash->capacity) {
      KLIBC_SET_ERR(KLIBC_ERR_LIST_TOO_LONG);
      return -1;
    }
    hash->entries.emplace(key, value);
  } catch (const std::bad_alloc&) {
    KLIBC_SET_ERR(KLIBC_ERR_OUT_OF_MEMORY);
    return -1;
  }
  return 0;
}

extern "C" const char* KLIBCSzHashGetValue(const KLIBC_SZ_HASH* hash, const char* key) {
  if (hash == nullptr || key == nullptr) {
    KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
    return nullptr;
  }
  auto found = hash->entries.find(key);
  if (found == hash->entries.end()) {
    KLIBC_SET_ERR(KLIBC_ERR_KEY_NOT_FOUND);
    return nullptr;
  }
  // The pointer refers into the stored string, so it changes when the key is set again.
  return found->second.c_str();
}

// A null hash gives -1 without recording an error.
extern "C" int KLIBCSzHashCount(const KLIBC_SZ_HASH* hash) {
  return hash == nullptr ? -1 : static_cast<int>(hash->entries.size());
}

extern "C" void KLIBCSzHashFree(KLIBC_SZ_HASH* hash) { delete hash; }

namespace dyo {

// A null hash yields a static empty map, so the returned reference always stays valid.
const std::map<std::string, std::string>& SzHashEntries(const KLIBC_SZ_HASH* hash) {
  static const std::map<std::string, std::string> kNone;
  return hash == nullptr ? kNone : hash->entries;
}

}  // namespace dyo
