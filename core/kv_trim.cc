// The C forms of the key/value trimming (blanks, then one pair of quotes).
#include <cstring>
#include <functional>

#include "core/kv_error.h"
#include "core/kv_file.h"
#include "core/kv_line.h"

// Trims in place and returns the new length; -1 with KLIBC_ERR_BAD_PARAM on a null pointer.
extern "C" int KLIBCStrTrim(char* text) {
  if (text == nullptr) {
    KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
    return -1;
  }
  const std::string_view trimmed = dyo::kv::Trim(text);
  // memmove, not memcpy: the trimmed view points into text itself. The new NUL lands at or before
  // the old terminator.
  if (!trimmed.empty()) memmove(text, trimmed.data(), trimmed.size());
  text[trimmed.size()] = '\0';
  return static_cast<int>(trimmed.size());
}

extern "C" int KLIBCStrTrimCopy(const char* src, char* dst, size_t size) {
  if (src == nullptr || dst == nullptr || size == 0) {
    KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
    return -1;
  }
  const size_t src_len = strlen(src);
  const std::less<const char*> before;
  // std::less orders even unrelated pointers; dst's size bytes and src with its NUL must not share
  // any byte.
  if (!before(dst + size - 1, src) && !before(src + src_len, dst)) {  // the two ranges overlap
    KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
    return -1;
  }
  const std::string_view trimmed = dyo::kv::Trim(std::string_view(src, src_len));
  // Room for the NUL too: a trimmed length of 2 needs size 3.
  if (trimmed.size() + 1 > size) {
    KLIBC_SET_ERR(KLIBC_ERR_BUFFER_TOO_SMALL);
    return -1;
  }
  if (!trimmed.empty()) memcpy(dst, trimmed.data(), trimmed.size());
  dst[trimmed.size()] = '\0';
  return static_cast<int>(trimmed.size());
}
