// The LAN-check datagram on the wire: sealing a packet with its HMAC trailer,
// opening a received datagram (exact size, valid trailer, every text field
// NUL-terminated within its width).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "node/lan_check.h"

namespace dyo::lan {

inline constexpr size_t kPacketSize = sizeof(DYO_LAN_CHECK_PACKET);

// The packet followed by its trailer; empty when the link key is refused.
std::vector<uint8_t> Seal(const DYO_LAN_CHECK_PACKET& packet);

// False (the datagram is dropped) unless it is exactly one packet and a valid
// trailer.
bool Open(std::span<const uint8_t> datagram, DYO_LAN_CHECK_PACKET* out);

// Cuts every text field at its last byte, so a field read later is a string.
void TerminateTexts(DYO_LAN_CHECK_PACKET* packet);

// Copies `value` into a text field, cut to fit, zero-filled.
template <size_t N>
void PutText(char (&field)[N], const std::string& value) {
  const size_t n = value.size() < N - 1 ? value.size() : N - 1;
  for (size_t i = 0; i < N; ++i) field[i] = i < n ? value[i] : '\0';
}

}  // namespace dyo::lan
