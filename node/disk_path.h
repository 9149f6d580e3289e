// The device path of a shared disk named with or without its "/dev" prefix.
#pragma once

#include <optional>
#include <string>

namespace dyo::disk {

// Longest disk path the reservation and re-read steps accept, in characters.
inline constexpr size_t kMaxDiskPath = 63;

// The name itself when it begins with "/dev", else "/dev/<name>". Nothing for
// a null or empty name or a path longer than kMaxDiskPath (a shortened path
// would name another device).
std::optional<std::string> DiskPath(const char* name);

}  // namespace dyo::disk
