// The fan mode of a dual-controller board as it travels to the partner: its
// decimal text ("0" cool, "1" quiet, "2" low power) in exactly 4 bytes,
// NUL-padded. Both the sender and the receiver accept only those modes.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace dyo::fan {

inline constexpr size_t kWireSize = 4;
inline constexpr int kCool = 0;
inline constexpr int kQuiet = 1;
inline constexpr int kLowPower = 2;

// The mode `text` names: one of "0", "1", "2" exactly.
std::optional<int> ParseMode(std::string_view text);

// The wire form of `mode` (one of the modes).
std::array<char, kWireSize> Encode(int mode);

// The mode in `size` received bytes: exactly kWireSize of them, holding a
// mode's text up to the first NUL.
std::optional<int> Decode(const char* bytes, size_t size);

// "cool", "quiet", "low power", or "unknown" for any other value.
const char* ModeName(int mode);

}  // namespace dyo::fan
