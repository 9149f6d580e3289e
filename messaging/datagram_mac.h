// The authentication trailer of the datagrams between the nodes: the fixed
// record followed by 32 bytes of HMAC-SHA256 over the record, keyed with the
// link key file's "mac_key". A datagram without a valid trailer is dropped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "messaging/link_key.h"

namespace dyo::link {

inline constexpr size_t kDatagramMacSize = 32;

using Mac = std::array<uint8_t, kDatagramMacSize>;

// `record` followed by its trailer; empty when the MAC cannot be computed.
std::vector<uint8_t> SealDatagram(const LinkKeys& keys, std::span<const uint8_t> record);

// True when `datagram` is exactly `record_size` bytes plus a trailer that
// matches (compared in constant time).
bool CheckDatagram(const LinkKeys& keys, std::span<const uint8_t> datagram, size_t record_size);

// HMAC-SHA256 of `bytes` with the "mac_key"; nullopt when it cannot be
// computed (then nothing may verify).
std::optional<Mac> MacOf(const LinkKeys& keys, std::span<const uint8_t> bytes);

// Incremental form for data that arrives in pieces.
class MacStream {
 public:
  explicit MacStream(const LinkKeys& keys);
  // Keyed with `key` instead of a link key file's "mac_key".
  explicit MacStream(std::span<const uint8_t, kDatagramMacSize> key);
  ~MacStream();
  MacStream(const MacStream&) = delete;
  MacStream& operator=(const MacStream&) = delete;
  void Update(std::span<const uint8_t> bytes);
  std::optional<Mac> Final();

 private:
  struct State;
  State* state_;
};

// Constant-time comparison of two MACs.
bool SameMac(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace dyo::link
