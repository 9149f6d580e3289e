// The pieces of the disk reservation that both boards and the tests share:
// the reservation key and the device path of a disk.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace dyo::disk {

// The key both boards register with: the board that reserves last preempts
// the other with this same key. Any fixed non-zero value serves.
inline constexpr std::array<unsigned char, 8> kReservationKey = {0x44, 0x59, 0x4f, 0x00,
                                                                 0x00, 0x00, 0x00, 0x01};

// Longest disk path the reservation and re-read steps accept, in characters.
inline constexpr size_t kMaxDiskPath = 63;

// The name itself when it begins with "/dev", else "/dev/<name>". Nothing for
// a null or empty name or a path longer than kMaxDiskPath (a shortened path
// would name another device).
std::optional<std::string> DiskPath(const char* name);

}  // namespace dyo::disk
