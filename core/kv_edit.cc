/*
 * Turns an old key/value text into the new one for set and remove without touching any file. Each
 * edit walks the text with LineCursor, tests every line with KeyMatches and copies the other lines
 * verbatim with their own line ends, so comments and other keys keep their place and order.
 */
#include "core/kv_edit.h"

#include "core/kv_line.h"

namespace dyo::kv {

void AppendOnNewLine(std::string* text, std::string_view tail) {
  // An empty text gets no leading newline, so setting a key into an empty file yields just the
  // entry.
  if (!text->empty() && text->back() != '\n') *text += '\n';
  *text += tail;
}

bool ReplaceEntry(std::string_view text, std::string_view key, std::string_view entry, std::string* out) {
  out->clear();
  out->reserve(text.size() + entry.size() + 1);
  bool replaced = false;
  LineCursor lines(text);
  while (const std::optional<std::string_view> line = lines.Next()) {
    if (!KeyMatches(*line, key)) {
      *out += *line;
    } else if (!replaced) {
      *out += entry;
      replaced = true;
    }
  }
  return replaced;
}

std::string SetEntry(std::string_view text, std::string_view key, std::string_view entry) {
  std::string out;
  if (!ReplaceEntry(text, key, entry, &out)) AppendOnNewLine(&out, entry);
  return out;
}

size_t RemoveEntries(std::string_view text, std::string_view key, std::string* out) {
  out->clear();
  out->reserve(text.size());
  size_t removed = 0;
  LineCursor lines(text);
  while (const std::optional<std::string_view> line = lines.Next()) {
    if (KeyMatches(*line, key)) {
      ++removed;
    } else {
      *out += *line;
    }
  }
  return removed;
}

}  // namespace dyo::kv
