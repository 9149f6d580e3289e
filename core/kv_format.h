// The entry lines that writers produce. A caller's line format is checked to
// hold exactly two "%s" (key, then value) and otherwise only plain text and
// "%%", and is rendered here without printf. Keys and values that hold CR or
// LF are refused: the format has no escapes, so such text would add lines.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dyo::kv {

inline constexpr const char* kDefaultFormat = "%s=%s\n";
inline constexpr const char* kSectionFormat = "\t%s=%s\n";

// True when `text` can stand inside one line (no CR, no LF).
bool IsOneLine(std::string_view text);

// True for a key and a value a writer may put in a line: both present, the
// key not empty, neither holding CR or LF.
bool WritableEntry(const char* key, const char* value);

// `format` with the key and the value put in, or nothing when the format is
// not exactly two "%s" conversions.
std::optional<std::string> RenderEntry(std::string_view format, std::string_view key, std::string_view value);

}  // namespace dyo::kv
