/*
 * Locates a section by offsets within the text and rebuilds the text around it. FindSection scans
 * once with LineCursor, and the readers and writers then cut the text at those offsets, replacing
 * or inserting through Splice. Each writer returns a new string and leaves its input alone. Only
 * the first section of a given name is ever read or edited.
 */
#include "core/kv_section.h"

#include "core/kv_edit.h"
#include "core/kv_line.h"

namespace dyo::kv {
namespace {

bool IsBlankLine(std::string_view line) { return line.find_first_not_of(kBlanks) == std::string_view::npos; }

// `text` with `insert` put at `pos` in place of [pos, end), starting on a new
// line when the text before `pos` does not end with '\n'.
std::string Splice(std::string_view text, size_t pos, size_t end, std::string_view insert) {
  std::string out(text.substr(0, pos));
  AppendOnNewLine(&out, insert);
  out += text.substr(end);
  return out;
}

}  // namespace

std::optional<SectionSpan> FindSection(std::string_view text, std::string_view name) {
  std::optional<SectionSpan> span;
  LineCursor lines(text);
  size_t line_begin = 0;
  while (const std::optional<std::string_view> line = lines.Next()) {
    const std::optional<std::string_view> section = SectionName(*line);
    if (span) {
      // The break comes before line_begin moves on, so body_end lands where the next section line
      // starts.
      if (section) break;
      // Blank lines leave filled_end alone; in the test inventory, COMMON gets body 9, filled_end
      // 38 after "\tMDEncList=a,b\n", and body_end 39 at "[LOCAL_HOST]".
      if (!IsBlankLine(*line)) span->filled_end = lines.offset();
    } else if (section && *section == name) {
      span = SectionSpan{line_begin, lines.offset(), 0, lines.offset()};
    }
    line_begin = lines.offset();
  }
  // When the loop runs to the end of the text, line_begin equals the text size.
  if (span) span->body_end = line_begin;
  return span;
}

std::optional<std::string_view> FindSectionValue(std::string_view text, std::string_view section,
                                                 std::string_view key) {
  const std::optional<SectionSpan> span = FindSection(text, section);
  if (!span) return std::nullopt;
  // Only the body is searched, so the same key in another section is never found.
  return FindValue(text.substr(span->body, span->body_end - span->body), key, false);
}

std::string SectionHeader(std::string_view name) {
  std::string header;
  header.reserve(name.size() + 3);
  header += '[';
  header += name;
  header += "]\n";
  return header;
}

std::string SetSectionEntry(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view entry) {
  const std::optional<SectionSpan> span = FindSection(text, section);
  if (!span) {
    std::string out(text);
    AppendOnNewLine(&out, SectionHeader(section) + std::string(entry));
    return out;
  }
  const std::string_view body = text.substr(span->body, span->body_end - span->body);
  std::string new_body;
  // When ReplaceEntry reports that the key is present, the whole body is swapped for its result.
  if (ReplaceEntry(body, key, entry, &new_body)) return Splice(text, span->body, span->body_end, new_body);
  // Inserting at filled_end puts the entry before any trailing blank lines, so a blank line that
  // separates sections stays below it.
  return Splice(text, span->filled_end, span->filled_end, entry);
}

std::string PutSection(std::string_view text, std::string_view section, std::string_view block) {
  const std::optional<SectionSpan> span = FindSection(text, section);
  if (!span) return Splice(text, text.size(), text.size(), block);
  // The cut runs from the header to filled_end only, so trailing blank lines and later sections
  // stay.
  return Splice(text, span->begin, span->filled_end, block);
}

}  // namespace dyo::kv
