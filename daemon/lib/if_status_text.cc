/*
 * Builds and reads the comma-separated link texts the network monitor publishes. StatusText and
 * SpeedText emit at most kMaxEntries samples through Append, which keeps each text below its
 * record size. ParseStatusText turns a status text back into flags.
 */
#include "daemon/lib/if_status_text.h"

#include <strings.h>

#include <algorithm>

namespace dyo::netmon {
namespace {

// Appends `item` after `sep` (nothing before the first item) when the text
// stays below `size` bytes with its NUL. False when it does not fit.
bool Append(std::string* text, std::string_view item, size_t size) {
  const size_t need = item.size() + (text->empty() ? 0 : 1);
  // With nine "yes" entries, the ninth finds 31 bytes plus 4 plus NUL = 36, which still fits,
  // giving 35 characters.
  if (text->size() + need + 1 > size) return false;
  if (!text->empty()) *text += ',';
  *text += item;
  return true;
}

std::string EntrySpeed(const LinkSample& s) {
  // A bond with no known members falls back to its own speed.
  if (!s.bond || s.members.empty()) return std::to_string(s.speed);
  std::string out;
  for (const LinkSample& m : s.members) {
    if (!out.empty()) out += ':';
    out += std::to_string(m.speed);
  }
  return out;
}

}  // namespace

std::string StatusText(const std::vector<LinkSample>& samples) {
  std::string out;
  const size_t n = std::min(samples.size(), kMaxEntries);
  for (size_t i = 0; i < n; ++i) Append(&out, samples[i].up ? "yes" : "no", kStatusTextSize);
  return out;
}

std::string SpeedText(const std::vector<LinkSample>& samples) {
  std::string out;
  const size_t n = std::min(samples.size(), kMaxEntries);
  for (size_t i = 0; i < n; ++i)
    if (!Append(&out, EntrySpeed(samples[i]), kSpeedTextSize)) break;
  return out;
}

std::vector<bool> ParseStatusText(std::string_view text) {
  std::vector<bool> out;
  size_t i = 0;
  // A trailing comma adds one more empty, false entry: "yes," reads as {true, false}.
  while (i <= text.size() && out.size() < kMaxEntries && !text.empty()) {
    size_t end = text.find(',', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view entry = text.substr(i, end - i);
    // Member states after ':' are cut off, so "yes:no" is judged by "yes".
    entry = entry.substr(0, entry.find(':'));
    out.push_back(entry.size() == 3 && strncasecmp(entry.data(), "yes", 3) == 0);
    i = end + 1;
  }
  return out;
}

std::string FlagsText(const std::vector<bool>& flags) {
  std::string out;
  for (size_t i = 0; i < flags.size(); ++i) {
    if (i > 0) out += ',';
    out += flags[i] ? "yes" : "no";
  }
  return out;
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) {
    if (!out.empty()) out += ',';
    out += n;
  }
  return out;
}

}  // namespace dyo::netmon
