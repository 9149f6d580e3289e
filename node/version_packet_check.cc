/*
 * Received datagrams become packet structs only after link::CheckDatagram accepts them at the
 * exact struct size. Each text field then has its last byte forced to NUL, so later string use
 * stays inside the field. Sending goes the other way: the struct's bytes are handed whole to
 * link::SealDatagram.
 */
#include "node/version_packet_check.h"

#include <cstring>

#include "messaging/datagram_mac.h"

namespace dyo::version {
namespace {

template <size_t N>
void Terminate(char (&field)[N]) {
  field[N - 1] = '\0';
}

template <typename Packet>
std::optional<Packet> Open(const link::LinkKeys& keys, std::span<const uint8_t> datagram) {
  if (!link::CheckDatagram(keys, datagram, sizeof(Packet))) return std::nullopt;
  Packet p;
  // The bytes are copied into a local struct because a span of bytes carries no alignment
  // guarantee for the uint32_t fields.
  std::memcpy(&p, datagram.data(), sizeof p);
  Terminate(p.version);
  Terminate(p.sn);
  Terminate(p.enclosureId);
  Terminate(p.token);
  Terminate(p.dyoIfnames);
  Terminate(p.dyoIPs);
  Terminate(p.hostIPs);
  return p;
}

template <typename Packet>
std::vector<uint8_t> Seal(const link::LinkKeys& keys, const Packet& packet) {
  return link::SealDatagram(keys, {reinterpret_cast<const uint8_t*>(&packet), sizeof packet});
}

}  // namespace

std::optional<int> ParseVersionText(const char* field, size_t width) {
  const size_t len = strnlen(field, width);
  // A length equal to width means there is no NUL inside the field. The nine-digit cap keeps the
  // largest value, 999999999, inside int.
  if (len == 0 || len == width || len > 9) return std::nullopt;
  int value = 0;
  for (size_t i = 0; i < len; ++i) {
    if (field[i] < '0' || field[i] > '9') return std::nullopt;
    value = value * 10 + (field[i] - '0');
  }
  return value;
}

std::optional<DYO_VERSION_PACKET_V0> OpenV0(const link::LinkKeys& keys, std::span<const uint8_t> datagram) {
  return Open<DYO_VERSION_PACKET_V0>(keys, datagram);
}
std::optional<DYO_VERSION_PACKET_V1> OpenV1(const link::LinkKeys& keys, std::span<const uint8_t> datagram) {
  return Open<DYO_VERSION_PACKET_V1>(keys, datagram);
}
std::vector<uint8_t> SealV0(const link::LinkKeys& keys, const DYO_VERSION_PACKET_V0& packet) {
  return Seal(keys, packet);
}
std::vector<uint8_t> SealV1(const link::LinkKeys& keys, const DYO_VERSION_PACKET_V1& packet) {
  return Seal(keys, packet);
}

}  // namespace dyo::version
