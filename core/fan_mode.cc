/*
 * Converts fan modes between decimal text, the fixed NUL-padded wire form and display names.
 * Decode trims the bytes at the first NUL and hands the rest to ParseMode, so the receiver accepts
 * exactly the texts the sender's checks accept.
 */
#include "core/fan_mode.h"

#include <cstring>

namespace dyo::fan {

std::optional<int> ParseMode(std::string_view text) {
  // One digit from '0' to '2' only: "1" passes, while "3", "12" and "" fail.
  if (text.size() != 1 || text[0] < '0' + kCool || text[0] > '0' + kLowPower) return std::nullopt;
  return text[0] - '0';
}

std::array<char, kWireSize> Encode(int mode) {
  std::array<char, kWireSize> out{};
  // No range check here: the mode must already be valid, and the three zeroed bytes after the
  // digit are the padding.
  out[0] = static_cast<char>('0' + mode);
  return out;
}

std::optional<int> Decode(const char* bytes, size_t size) {
  if (bytes == nullptr || size != kWireSize) return std::nullopt;
  return ParseMode(std::string_view(bytes, strnlen(bytes, size)));
}

const char* ModeName(int mode) {
  switch (mode) {
    case kCool:
      return "cool";
    case kQuiet:
      return "quiet";
    case kLowPower:
      return "low power";
    default:
      return "unknown";
  }
}

}  // namespace dyo::fan
