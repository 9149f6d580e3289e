// Sections of the key/value files ("[name]" lines and the entries below them
// up to the next section line), as pure functions over the file's text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dyo::kv {

// Where a section stands in a text (offsets).
struct SectionSpan {
  size_t begin = 0;       // its "[name]" line
  size_t body = 0;        // the line after it
  size_t body_end = 0;    // the next section line, or the end of the text
  size_t filled_end = 0;  // just after the body's last non-blank line (or `body`)
};

// The first section called `name`.
std::optional<SectionSpan> FindSection(std::string_view text, std::string_view name);

// The first value of `key` inside section `section`.
std::optional<std::string_view> FindSectionValue(std::string_view text, std::string_view section,
                                                 std::string_view key);

// The "[name]" line.
std::string SectionHeader(std::string_view name);

// Sets `key` inside `section` to the rendered line `entry`: the first line of
// the key in that section is replaced and its later lines there are dropped;
// a key the section lacks is added after the section's last non-blank line;
// a missing section is appended with the entry.
std::string SetSectionEntry(std::string_view text, std::string_view section, std::string_view key,
                            std::string_view entry);

// Puts `block` (a header and its entries) in place of section `section`,
// whose trailing blank lines stay, or appends it when there is none.
std::string PutSection(std::string_view text, std::string_view section, std::string_view block);

}  // namespace dyo::kv
