// The C entry points of the plain (sectionless) key/value operations.
#include "core/kv_file.h"

#include <strings.h>

#include <climits>
#include <cstring>
#include <string>

#include "core/kv_edit.h"
#include "core/kv_error.h"
#include "core/kv_format.h"
#include "core/kv_guard.h"
#include "core/kv_io.h"
#include "core/kv_line.h"
#include "core/kv_value.h"
#include "platform/log.h"

using dyo::kv::Guarded;

namespace dyo::kv {

// Returns the copied length plus the NUL; for example, "ab" into 16 bytes gives 3. A value needs a
// size of at least its length plus one, so size 0 always fails with 0x0100 and the buffer stays
// untouched. The INT_MAX test keeps the +1 from overflowing.
int CopyValue(std::string_view value, char* buf, int size) {
  if (value.size() >= static_cast<size_t>(INT_MAX) || static_cast<int>(value.size()) + 1 > size) {
    KLIBC_SET_ERR(KLIBC_ERR_BUFFER_TOO_SMALL);
    return -1;
  }
  if (!value.empty()) memcpy(buf, value.data(), value.size());
  buf[value.size()] = '\0';
  return static_cast<int>(value.size()) + 1;
}

// A null buffer passes only with size 0, which then fails in CopyValue as soon as a value is
// found.
bool ValidBuffer(const char* buf, int size) { return size >= 0 && (buf != nullptr || size == 0); }

}  // namespace dyo::kv

extern "C" int KLIBCFileGetKeyValue(const char* path, const char* key, char* buf, int size, int flags) {
  if (flags < 0 || path == nullptr || key == nullptr || key[0] == '\0' || !dyo::kv::ValidBuffer(buf, size)) {
    KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
    return -1;
  }
  return Guarded(-1, [&] {
    std::string text;
    if (!dyo::kv::ReadWholeFile(path, &text)) return -1;
    // Other flag bits are ignored.
    const bool last = (flags & KLIBC_GET_LAST_OCCURRENCE) != 0;
    const std::optional<std::string_view> value = dyo::kv::FindValue(text, key, last);
    if (!value) {
      KLIBC_SET_ERR(KLIBC_ERR_KEY_NOT_FOUND);
      // An absent key returns 0 rather than -1, which KLIBCFileCheckKeyValue uses to tell absence
      // from failure.
      return 0;
    }
    // Only the winning occurrence is copied, so a value that does not fit
    // leaves the caller's buffer exactly as it was.
    return dyo::kv::CopyValue(*value, buf, size);
  });
}

extern "C" int KLIBCFileSetKeyValue(const char* path, const char* key, const char* value,
                                    const char* format) {
  if (path == nullptr || !dyo::kv::WritableEntry(key, value)) {
    KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
    return -1;
  }
  return Guarded(-1, [&] {
    // A null format falls back to kDefaultFormat, which renders key=value and a line end, as the
    // tests show. A format RenderEntry rejects records 0x0D00 before the file is touched.
    const std::optional<std::string> entry =
        dyo::kv::RenderEntry(format != nullptr ? format : dyo::kv::kDefaultFormat, key, value);
    if (!entry) {
      KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
      return -1;
    }
    return dyo::kv::WriteEdited(path,
                                [&](std::string_view text) { return dyo::kv::SetEntry(text, key, *entry); });
  });
}

extern "C" int KLIBCFileRemoveKey(const char* path, const char* key) {
  if (path == nullptr || key == nullptr || key[0] == '\0') {
    KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
    return -1;
  }
  return Guarded(-1, [&] {
    size_t removed = 0;
    const int rc = dyo::kv::RewriteFile(path, false, [&](std::string_view old_text, bool, std::string* out) {
      removed = dyo::kv::RemoveEntries(old_text, key, out);
      // With nothing removed, the edit asks to keep the file, so it is not rewritten and its inode
      // stays the same.
      return removed > 0 ? dyo::kv::Edit::kWrite : dyo::kv::Edit::kKeep;
    });
    if (rc != 0) {
      KLIBC_SET_ERR(rc);
      return -1;
    }
    if (removed == 0) {
      KLIBC_SET_ERR(KLIBC_ERR_KEY_NOT_FOUND);
      return 0;
    }
    // The count is clamped so any number of dropped lines fits the int result.
    return removed > INT_MAX ? INT_MAX : static_cast<int>(removed);
  });
}

extern "C" int KLIBCFileCheckKeyValue(const char* path, const char* key, const char* expected,
                                      int ifMissing) {
  char value[512];
  // Values of 512 bytes or more do not fit: they fail with 0x0100, are logged, and count as a
  // mismatch.
  const int rc = KLIBCFileGetKeyValue(path, key, value, sizeof value, 0);
  if (rc == 0) return ifMissing;
  if (rc < 0) {
    KLIB_LOG(LOG_DEBUG, "KLIBCFileGetKeyValue(%s) failed [0x%04X %s:%d]", key != nullptr ? key : "(null)",
             static_cast<unsigned>(KLIBCErrGet()), KLIBCErrorGetFile(), KLIBCErrorGetLine());
    return 0;
  }
  // With flags 0, the first occurrence is the one compared.
  return expected != nullptr && strcasecmp(value, expected) == 0 ? 1 : 0;
}
