// Key material of the peer link: the AES-128 key and IV that seal frames and
// the HMAC-SHA256 key that authenticates them. Read from a root-only setting
// file in key/value syntax; the built-in defaults apply only when it is absent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace dyo::link {

inline constexpr const char* kLinkKeyFile = "/usr/kivo/etc/kivodyo/dyo_link.key";

struct LinkKeys {
  std::array<uint8_t, 16> aes_key{};
  std::array<uint8_t, 16> aes_iv{};
  std::array<uint8_t, 32> mac_key{};
};

// The built-in values used when the key file is absent.
const LinkKeys& DefaultLinkKeys();

// Reads the key file at `path` (already resolved). Absent file: the defaults
// (a NOTICE says so, once per process). A file that is not a regular file, is
// readable or writable by others than its root owner, cannot be read, or lacks
// a well-formed "aes_key", "aes_iv" (32 hex digits) or "mac_key" (64 hex
// digits): nullopt, with an error logged.
std::optional<LinkKeys> LoadLinkKeys(const std::string& path);

// The keys of this node (kLinkKeyFile through DYO_ROOT), loaded once per root
// and kept; nullopt when the file is refused.
std::optional<LinkKeys> NodeLinkKeys();

}  // namespace dyo::link
