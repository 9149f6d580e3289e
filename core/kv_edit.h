// The edits of a key/value text that set and remove perform, as pure
// functions from the old text to the new one (the file side is kv_io).
#pragma once

#include <string>
#include <string_view>

namespace dyo::kv {

// Copies `text` into `out` with the first line of `key` replaced by `entry`
// (a rendered line) and its later lines dropped. Returns false, with `out`
// a plain copy, when no line matched.
bool ReplaceEntry(std::string_view text, std::string_view key, std::string_view entry, std::string* out);

// ReplaceEntry, appending `entry` when no line matched (on a new line when
// the text does not end with '\n').
std::string SetEntry(std::string_view text, std::string_view key, std::string_view entry);

// Drops every line of `key` into `out`; returns how many were dropped.
size_t RemoveEntries(std::string_view text, std::string_view key, std::string* out);

// Appends `tail` to `text`, after a '\n' when `text` lacks a final one.
void AppendOnNewLine(std::string* text, std::string_view tail);

}  // namespace dyo::kv
