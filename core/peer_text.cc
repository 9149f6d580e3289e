/*
 * Cleans text received from the partner. Keeps judges single bytes, and Text cuts at the first
 * NUL, drops refused bytes and bounds the length. IsClean and CleanField apply those same rules to
 * fixed-width fields.
 */
#include "core/peer_text.h"

#include <algorithm>
#include <cstring>

namespace dyo::peer {

bool Keeps(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte != 0x7f && c != '"' && c != '\'' && c != '`';
}

std::string Text(std::string_view raw, size_t limit) {
  raw = raw.substr(0, raw.find('\0'));
  std::string out;
  out.reserve(std::min(raw.size(), limit));
  for (const char c : raw) {
    if (out.size() == limit) break;
    if (Keeps(c)) out += c;
  }
  return out;
}

bool IsClean(const char* field, size_t width) {
  const std::string_view raw(field, strnlen(field, width));
  return raw.size() < width && std::all_of(raw.begin(), raw.end(), Keeps);
}

void CleanField(char* field, size_t width) {
  if (width == 0) return;
  // The limit of width - 1 leaves room for the terminating NUL. For example, a field of 8 bytes
  // keeps at most 7, and the memset clears the rest of the field.
  const std::string text = Text(std::string_view(field, width), width - 1);
  std::memset(field, 0, width);
  std::memcpy(field, text.data(), text.size());
}

}  // namespace dyo::peer
