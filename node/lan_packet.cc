// Sealing and opening LAN-check datagrams.
#include "node/lan_packet.h"

#include <cstring>

#include "messaging/datagram_mac.h"
#include "messaging/link_key.h"

namespace dyo::lan {
namespace {

template <size_t N>
void Cut(char (&field)[N]) {
  // The sender's bytes are overwritten, so the field holds at most N-1 characters before a NUL.
  field[N - 1] = '\0';
}

}  // namespace

std::vector<uint8_t> Seal(const DYO_LAN_CHECK_PACKET& packet) {
  const auto keys = link::NodeLinkKeys();
  if (!keys) return {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(&packet);
  // Exactly kPacketSize bytes of the struct are sealed, padding included.
  return link::SealDatagram(*keys, std::span<const uint8_t>(bytes, kPacketSize));
}

bool Open(std::span<const uint8_t> datagram, DYO_LAN_CHECK_PACKET* out) {
  // Any length other than one packet plus its trailer, shorter or longer, is refused before the
  // keys are fetched.
  if (datagram.size() != kPacketSize + link::kDatagramMacSize) return false;
  const auto keys = link::NodeLinkKeys();
  if (!keys || !link::CheckDatagram(*keys, datagram, kPacketSize)) return false;
  // Copied only after the trailer checks, so `out` is left untouched on refusal.
  std::memcpy(out, datagram.data(), kPacketSize);
  TerminateTexts(out);
  return true;
}

void TerminateTexts(DYO_LAN_CHECK_PACKET* p) {
  Cut(p->sn);
  Cut(p->enclosureId);
  Cut(p->token);
  Cut(p->dyoIfnames);
  Cut(p->dyoIPs);
  Cut(p->hostIPs);
  Cut(p->encListStr);
  Cut(p->flashVersion);
}

}  // namespace dyo::lan
