/*
 * Parses lines without copying: every result is a string_view into the caller's text and stays
 * valid only while that text lives. ParseEntry does the splitting, and KeyMatches and FindValue
 * build on it. LineCursor hands FindValue one line at a time with its '\n' still attached, and the
 * trimming then removes it.
 */
#include "core/kv_line.h"

namespace dyo::kv {
namespace {

std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return text.substr(0, 0);  // empty, but still within `text`
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

}  // namespace

std::string_view Trim(std::string_view text) {
  text = TrimBlanks(text);
  // Quotes are stripped once and after the blanks: ` "a b" ` gives `a b`, while a lone `"` stays
  // because its size is 1.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return text;
}

std::optional<Entry> ParseEntry(std::string_view line) {
  // Only the very first character marks a comment, so "  #x" is an entry whose key is "#x".
  if (line.empty() || line.front() == '#' || line.front() == ';') return std::nullopt;
  // Leading '='s are skipped: "==k=v" gives key "k" and value "v", and a line made only of '='s
  // yields nothing.
  const size_t start = line.find_first_not_of('=');
  if (start == std::string_view::npos) return std::nullopt;
  line.remove_prefix(start);
  const size_t eq = line.find('=');
  Entry entry;
  entry.key = Trim(line.substr(0, eq));
  if (eq != std::string_view::npos) {
    const std::string_view raw = TrimBlanks(line.substr(eq + 1));
    // has_value is decided before the quotes go, so `k=""` counts as having a value that is empty.
    entry.has_value = !raw.empty();
    entry.value = Trim(raw);
  }
  return entry;
}

bool KeyMatches(std::string_view line, std::string_view key) {
  const std::optional<Entry> entry = ParseEntry(line);
  return entry && entry->key == key;
}

std::optional<std::string_view> SectionName(std::string_view line) {
  if (line.empty() || line.front() != '[') return std::nullopt;
  const size_t last = line.find_last_not_of(kBlanks);
  // The last non-blank character must be ']', so "[A]  \n" is a section line but "[A] x" is not.
  if (last == 0 || line[last] != ']') return std::nullopt;
  const size_t close = line.find(']');
  // The name stops at the first ']': "[a]b]" gives "a".
  return line.substr(1, close - 1);
}

std::optional<std::string_view> LineCursor::Next() {
  if (rest_.empty()) return std::nullopt;
  const size_t nl = rest_.find('\n');
  // The length includes the '\n', so offset_ ends up at the start of the following line.
  const size_t len = nl == std::string_view::npos ? rest_.size() : nl + 1;
  const std::string_view line = rest_.substr(0, len);
  rest_.remove_prefix(len);
  offset_ += len;
  return line;
}

std::optional<std::string_view> FindValue(std::string_view text, std::string_view key, bool last) {
  std::optional<std::string_view> found;
  LineCursor lines(text);
  while (const std::optional<std::string_view> line = lines.Next()) {
    const std::optional<Entry> entry = ParseEntry(*line);
    // Entries without a value are skipped, so "k=" followed by "k=1" gives "1".
    if (!entry || entry->key != key || !entry->has_value) continue;
    found = entry->value;
    if (!last) break;
  }
  return found;
}

}  // namespace dyo::kv
