// The one line syntax of the key/value files: comments, "key=value" entries
// and "[section]" lines, parsed in place over std::string_view. The reader,
// the rewriters and the fuzz target all go through these functions.
#pragma once

#include <optional>
#include <string_view>

namespace dyo::kv {

// TAB, LF, CR and SPACE.
inline constexpr std::string_view kBlanks = "\t\n\r ";

// Removes blanks at both ends, then one enclosing pair of double quotes when
// the rest starts and ends with one (two distinct characters).
std::string_view Trim(std::string_view text);

// An entry line split at its first '=' (after any leading '='s).
struct Entry {
  std::string_view key;    // trimmed key part
  bool has_value = false;  // false for "key", "key=" and "key=  "
  std::string_view value;  // trimmed value part, when has_value
};

// Parses one line (with or without its '\n'). Comments (first character '#'
// or ';') and lines without a key part yield nothing.
std::optional<Entry> ParseEntry(std::string_view line);

// True when `line` is an entry whose key is exactly `key`.
bool KeyMatches(std::string_view line, std::string_view key);

// The name of a section line ("[name]", last non-blank character ']'): the
// text between '[' and the first ']'.
std::optional<std::string_view> SectionName(std::string_view line);

// Walks `text` line by line; each line keeps its '\n' (the last may lack it).
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : rest_(text) {}
  // The next line, or nothing at the end.
  std::optional<std::string_view> Next();
  // Offset of the next line within the text.
  size_t offset() const { return offset_; }

 private:
  std::string_view rest_;
  size_t offset_ = 0;
};

// The value of the first (or, with `last`, the last) entry of `key` that
// carries a value; entries without a value do not count.
std::optional<std::string_view> FindValue(std::string_view text, std::string_view key, bool last);

}  // namespace dyo::kv
