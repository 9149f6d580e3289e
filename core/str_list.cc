// C entry points of the string list and of KLIBCStrSep.
#include "core/str_list.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "core/kv_error.h"
#include "core/kv_file.h"
#include "core/kv_guard.h"
#include "platform/log.h"

// Each pass takes the text up to the next sep, or to the end, as one piece, so a trailing sep
// yields an empty last piece ("a," gives {"a", ""}). An empty text yields no pieces, unlike
// KLIBCStrSep, which yields one empty piece.
std::vector<std::string> dyo::SplitText(std::string_view text, char sep) {
  std::vector<std::string> items;
  if (text.empty()) return items;
  for (;;) {
    const size_t cut = text.find(sep);
    items.emplace_back(text.substr(0, cut));
    if (cut == std::string_view::npos) return items;
    text.remove_prefix(cut + 1);
  }
}

// Both {} and {""} join to "", and SplitText("") gives {}, so the round trip restores {} but not
// {""}.
std::string dyo::JoinText(const std::vector<std::string>& pieces, char sep) {
  std::string text;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) text += sep;
    text += pieces[i];
  }
  return text;
}

namespace {

// Every list starts with room for at least this many bytes of text.
constexpr int kMinCapacity = 512;
// A guess at the average item, to turn the byte capacity into slots.
constexpr int kTypicalItem = 32;

// A null list fails here too, so Get and Remove need no separate null check.
bool ValidIndex(const KLIBC_SZLIST* list, int index) {
  return list != nullptr && index >= 0 && static_cast<size_t>(index) < list->items.size();
}

// Sets the bad-parameter error and returns -1, so callers can write `return BadParam();`.
int BadParam() {
  KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
  return -1;
}

// The C interface counts in int, so a larger list reports INT_MAX.
int CountOf(const KLIBC_SZLIST* list) {
  return list->items.size() > INT_MAX ? INT_MAX : static_cast<int>(list->items.size());
}

}  // namespace

using dyo::kv::Guarded;

// Capacity is raised to at least 512 bytes and turned into item slots: 0 reserves 512/32 = 16
// slots and 1000 reserves 31. Guarded is given nullptr as its fallback result.
extern "C" KLIBC_SZLIST* KLIBCSzListAlloc(int capacity) {
  return Guarded<KLIBC_SZLIST*>(nullptr, [&] {
    auto* list = new KLIBC_SZLIST;
    list->items.reserve(static_cast<size_t>(std::max(capacity, kMinCapacity) / kTypicalItem));
    return list;
  });
}

// Deleting a null list does nothing.
extern "C" void KLIBCSzListFree(KLIBC_SZLIST* list) { delete list; }

extern "C" int KLIBCSzListCount(const KLIBC_SZLIST* list) {
  if (list == nullptr) return BadParam();
  return CountOf(list);
}

extern "C" int KLIBCSzListPush(KLIBC_SZLIST* list, const char* item) {
  if (list == nullptr || item == nullptr) return BadParam();
  return Guarded(-1, [&] {
    list->items.emplace_back(item);
    return 0;
  });
}

// An index equal to the count appends at the end; a negative or larger index is refused before the
// list changes.
extern "C" int KLIBCSzListInsert(KLIBC_SZLIST* list, int index, const char* item) {
  if (list == nullptr || item == nullptr || index < 0 || static_cast<size_t>(index) > list->items.size()) {
    return BadParam();
  }
  return Guarded(-1, [&] {
    list->items.emplace(list->items.begin() + index, item);
    return 0;
  });
}

// The pointer refers to the list's own copy, so it is usable only until the list is next changed
// or freed.
extern "C" const char* KLIBCSzListGet(const KLIBC_SZLIST* list, int index) {
  if (!ValidIndex(list, index)) {
    BadParam();
    return nullptr;
  }
  return list->items[static_cast<size_t>(index)].c_str();
}

// Whole items are compared exactly and the first match wins; no match sets KEY_NOT_FOUND and
// returns -1.
extern "C" int KLIBCSzListFind(const KLIBC_SZLIST* list, const char* item) {
  if (list == nullptr || item == nullptr) return BadParam();
  const auto it = std::find(list->items.begin(), list->items.end(), item);
  if (it == list->items.end()) {
    KLIBC_SET_ERR(KLIBC_ERR_KEY_NOT_FOUND);
    return -1;
  }
  return static_cast<int>(it - list->items.begin());
}

extern "C" int KLIBCSzListRemove(KLIBC_SZLIST* list, int index) {
  if (!ValidIndex(list, index)) return BadParam();
  list->items.erase(list->items.begin() + index);
  return 0;
}

extern "C" int KLIBCSzListRemoveAll(KLIBC_SZLIST* list) {
  if (list == nullptr) return BadParam();
  list->items.clear();
  return 0;
}

// std::string's byte-wise order, so uppercase letters sort before lowercase.
extern "C" int KLIBCSzListSortItems(KLIBC_SZLIST* list) {
  if (list == nullptr) return BadParam();
  std::sort(list->items.begin(), list->items.end());
  return 0;
}

// The full length is worked out first, so output that cannot fit is refused before any byte of buf
// is written. Three 6-byte items joined with "," need 18 + 2 = 20 bytes plus the NUL, so size must
// be at least 21. The return value is the length without the NUL.
extern "C" int KLIBCSzListDump2Str(const KLIBC_SZLIST* list, const char* separator, char* buf, int size) {
  if (list == nullptr || separator == nullptr || buf == nullptr || size <= 0) {
    KLIB_LOG(LOG_ERR, "Parameter error");
    return BadParam();
  }
  const size_t sep_len = strlen(separator);
  size_t total = 0;
  for (const std::string& item : list->items) total += item.size();
  if (!list->items.empty()) total += sep_len * (list->items.size() - 1);
  if (total + 1 > static_cast<size_t>(size)) {
    KLIBC_SET_ERR(KLIBC_ERR_LIST_TOO_LONG);
    return -1;
  }
  char* out = buf;
  for (size_t i = 0; i < list->items.size(); ++i) {
    if (i > 0) out = std::copy_n(separator, sep_len, out);
    out = std::copy(list->items[i].begin(), list->items[i].end(), out);
  }
  *out = '\0';
  return static_cast<int>(total);
}

// Any character in separators splits, adjacent separators give an empty piece, and an empty text
// gives one empty piece. Pieces are appended after the list's existing items, and the count of
// pieces added is returned.
extern "C" int KLIBCStrSep(const char* text, const char* separators, KLIBC_SZLIST* list) {
  if (text == nullptr || separators == nullptr || list == nullptr) return BadParam();
  return Guarded(-1, [&] {
    // Pieces are collected first so a failure leaves the list as it was.
    std::vector<std::string> pieces;
    std::string_view rest(text);
    for (;;) {
      const size_t cut = rest.find_first_of(separators);
      pieces.emplace_back(rest.substr(0, cut));
      if (cut == std::string_view::npos) break;
      rest.remove_prefix(cut + 1);
    }
    // Moving avoids a second copy of each piece.
    list->items.insert(list->items.end(), std::make_move_iterator(pieces.begin()),
                       std::make_move_iterator(pieces.end()));
    return pieces.size() > INT_MAX ? INT_MAX : static_cast<int>(pieces.size());
  });
}
