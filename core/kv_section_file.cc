// The C entry points of the sectioned key/value operations.
#include <string>

#include "core/kv_error.h"
#include "core/kv_file.h"
#include "core/kv_format.h"
#include "core/kv_guard.h"
#include "core/kv_io.h"
#include "core/kv_section.h"
#include "core/kv_value.h"

namespace {

using dyo::kv::Guarded;

// A section name a writer may use: one line, and no ']' (the name of a
// section line ends at its first ']', so such a name would not read back).
bool WritableSection(const char* section) {
  return section != nullptr && dyo::kv::IsOneLine(section) &&
         std::string_view(section).find(']') == std::string_view::npos;
}

}  // namespace

extern "C" int KLIBCFileGetSectionValue(const char* path, const char* section, const char* key, char* buf,
                                        int size) {
  // The key must not be empty; the section name gets no check beyond not being null.
  if (path == nullptr || section == nullptr || key == nullptr || key[0] == '\0' ||
      !dyo::kv::ValidBuffer(buf, size)) {
    KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
    return -1;
  }
  // Guarded turns an allocation failure into -1 with the out-of-memory error.
  return Guarded(-1, [&] {
    std::string text;
    // ReadWholeFile records its own error before returning false.
    if (!dyo::kv::ReadWholeFile(path, &text)) return -1;
    const std::optional<std::string_view> value = dyo::kv::FindSectionValue(text, section, key);
    if (!value) {
      // A missing section and a missing key both end here with the same error.
      KLIBC_SET_ERR(KLIBC_ERR_SECTION_NOT_FOUND);
      return -1;
    }
    return dyo::kv::CopyValue(*value, buf, size);
  });
}

extern "C" int KLIBCFileSetSectionValue(const char* path, const char* section, const char* key,
                                        const char* value) {
  // Every argument is checked before the file is opened, so a refused call leaves the file as it
  // was.
  if (path == nullptr || !WritableSection(section) || !dyo::kv::WritableEntry(key, value)) {
    KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
    return -1;
  }
  return Guarded(-1, [&] {
    // kSectionFormat holds exactly two "%s", so RenderEntry always returns a line here.
    const std::string entry = *dyo::kv::RenderEntry(dyo::kv::kSectionFormat, key, value);
    // The edit runs on the old text; a missing file gives empty text, and the section is appended
    // with its header.
    return dyo::kv::WriteEdited(
        path, [&](std::string_view text) { return dyo::kv::SetSectionEntry(text, section, key, entry); });
  });
}

extern "C" int KLIBCFileAddSection(const char* path, const char* section, const char* const* pairs,
                                   const char* format) {
  if (path == nullptr || !WritableSection(section) || pairs == nullptr) {
    KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
    return -1;
  }
  return Guarded(-1, [&] {
    std::string block = dyo::kv::SectionHeader(section);
    // Pairs are read two at a time until a null key; a key with a null value fails WritableEntry,
    // which stops the walk before pair[2] is read.
    for (const char* const* pair = pairs; *pair != nullptr; pair += 2) {
      const std::optional<std::string> entry =
          dyo::kv::WritableEntry(pair[0], pair[1])
              ? dyo::kv::RenderEntry(format != nullptr ? format : dyo::kv::kSectionFormat, pair[0], pair[1])
              : std::nullopt;
      // A bad pair or a caller format that RenderEntry refuses stops the whole call before the
      // file is opened.
      if (!entry) {
        KLIBC_SET_ERR(KLIBC_ERR_BAD_PARAM);
        return -1;
      }
      block += *entry;
    }
    // PutSection replaces the first section of that name instead of adding a second copy.
    return dyo::kv::WriteEdited(
        path, [&](std::string_view text) { return dyo::kv::PutSection(text, section, block); });
  });
}
