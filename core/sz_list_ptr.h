// Owner of a KLIBC_SZLIST for C++ callers of the string list: frees the list
// when it goes out of scope.
#pragma once

#include <memory>

#include "core/kv_file.h"

namespace dyo {

struct SzListFree {
  void operator()(KLIBC_SZLIST* list) const { KLIBCSzListFree(list); }
};
using SzListPtr = std::unique_ptr<KLIBC_SZLIST, SzListFree>;

// A new empty list (null when out of memory).
inline SzListPtr NewSzList() { return SzListPtr(KLIBCSzListAlloc(512)); }

}  // namespace dyo

#include <string>
#include <vector>

namespace dyo {

// Splits `text` at any of `separators` (KLIBCStrSep: empty pieces kept) into
// `out`. False when the split fails.
inline bool SplitText(const char* text, const char* separators, std::vector<std::string>* out) {
  out->clear();
  SzListPtr list = NewSzList();
  if (!list || KLIBCStrSep(text, separators, list.get()) < 0) return false;
  const int count = KLIBCSzListCount(list.get());
  for (int i = 0; i < count; ++i) {
    const char* item = KLIBCSzListGet(list.get(), i);
    out->emplace_back(item != nullptr ? item : "");
  }
  return true;
}

}  // namespace dyo
