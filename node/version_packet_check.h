// Checks of the version datagrams received from the partner: the trailer is
// verified, every text field is cut to its width, and the version text is
// accepted only as decimal digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "messaging/link_key.h"
#include "node/version_packet.h"

namespace dyo::version {

// The decimal version in `field` (at most `width` bytes, NUL-terminated
// within them): only digits, at most 9 of them. nullopt otherwise.
std::optional<int> ParseVersionText(const char* field, size_t width);

// Opens a received datagram: exact size plus a valid trailer, then every text
// field NUL-terminated. nullopt for anything else.
std::optional<DYO_VERSION_PACKET_V0> OpenV0(const link::LinkKeys& keys, std::span<const uint8_t> datagram);
std::optional<DYO_VERSION_PACKET_V1> OpenV1(const link::LinkKeys& keys, std::span<const uint8_t> datagram);

// The datagram that carries `packet`: its bytes and the trailer.
std::vector<uint8_t> SealV0(const link::LinkKeys& keys, const DYO_VERSION_PACKET_V0& packet);
std::vector<uint8_t> SealV1(const link::LinkKeys& keys, const DYO_VERSION_PACKET_V1& packet);

// Copies `text` into a fixed field, cut and zero-filled.
template <size_t N>
void SetText(char (&field)[N], std::string_view text) {
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), n);
}

}  // namespace dyo::version
