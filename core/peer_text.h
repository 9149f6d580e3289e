// Texts received from the partner, made fit for the key/value stores. A store
// line is key="value": a quote in a value ends it early for a reader that
// splits or sources the line, and a line break adds keys. So a received text
// is cut at its first NUL within its field, kept within a bound, and loses
// every control character and quote before it is stored.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dyo::peer {

// True for a byte a received text may keep: not a control character
// (0x00-0x1f, 0x7f) and not a quote (", ', `).
bool Keeps(char c);

// The text of the received bytes `raw`: up to the first NUL, without the
// bytes Keeps refuses, and at most `limit` bytes long.
std::string Text(std::string_view raw, size_t limit);

// True when the field of `width` bytes holds a NUL and nothing before it that
// Keeps refuses: the field can be stored as it is.
bool IsClean(const char* field, size_t width);

// Rewrites a received fixed-width field in place as its Text, NUL-terminated
// within the field and zero-filled behind the text.
void CleanField(char* field, size_t width);
template <size_t N>
void CleanField(char (&field)[N]) {
  CleanField(field, N);
}

}  // namespace dyo::peer
