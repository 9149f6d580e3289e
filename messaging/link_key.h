// Key material of the peer link: the AES-128 key and IV that seal frames and
// the HMAC-SHA256 key that authenticates them. Each pair has a random key of
// its own, made when the pair is installed and kept in a root-only setting
// file in key/value syntax. The values every copy of the software carries
// are known to anyone who has it: a node refuses to run its link with them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dyo::link {

inline constexpr const char* kLinkKeyFile = "/usr/kivo/etc/kivodyo/dyo_link.key";

struct LinkKeys {
  std::array<uint8_t, 16> aes_key{};
  std::array<uint8_t, 16> aes_iv{};
  std::array<uint8_t, 32> mac_key{};
};

// The built-in values of the software's first releases. Never used to seal
// or open anything on a node: they are known, so a key file holding them is
// refused. Tests and benchmarks use them as a fixed key.
const LinkKeys& DefaultLinkKeys();

bool SameKeys(const LinkKeys& a, const LinkKeys& b);

// Reads the key file at `path` (already resolved). nullopt, with an error
// that names the fix, when the file is absent (the node is not paired), holds
// the built-in values, is not a regular file, is readable or writable by
// others than its root owner, cannot be read, or lacks a well-formed
// "aes_key", "aes_iv" (32 hex digits) or "mac_key" (64 hex digits).
// `*fault` (when given) says why: kNone when the keys are returned.
enum class KeyFault { kNone, kAbsent, kBuiltIn, kUnusable };
std::optional<LinkKeys> LoadLinkKeys(const std::string& path, KeyFault* fault = nullptr);

// Why LoadLinkKeys would refuse `path`: kNone when it would not.
KeyFault CheckLinkKeyFile(const std::string& path);

// A new key from the system's random source; nullopt when it gives none.
std::optional<LinkKeys> NewLinkKeys();

// The key file's text for `keys` ("aes_key", "aes_iv", "mac_key" as quoted
// hex digits, one per line).
std::string LinkKeyText(const LinkKeys& keys);

// Writes `keys` as the key file at `path` (already resolved): a root-only
// (0600) temporary beside it, synced, renamed over it. The directory is made
// when missing. False (logged) on failure, the old file then unchanged.
bool StoreLinkKeyFile(const std::string& path, const LinkKeys& keys);

// Parses a key file's text; nullopt when a key is missing or malformed.
std::optional<LinkKeys> ParseLinkKeyText(std::string_view text);

// The keys of this node (kLinkKeyFile through DYO_ROOT), loaded once per root
// and kept; nullopt when the file is refused (looked at again at the next
// call, so a key handed over later is taken up).
std::optional<LinkKeys> NodeLinkKeys();

}  // namespace dyo::link
