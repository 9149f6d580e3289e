// Sealing and opening LAN-check datagrams, and the request tokens.
#include "node/lan_packet.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "messaging/datagram_mac.h"
#include "messaging/link_key.h"

namespace dyo::lan {
namespace {

uint64_t RandomStart() {
  uint64_t v = 0;
  if (getrandom(&v, sizeof v, 0) != sizeof v)
    v = static_cast<uint64_t>(getpid()) << 32 ^ static_cast<uint64_t>(time(nullptr));
  return v >> 1;  // room to count up
}

std::atomic<uint64_t> g_sequence{RandomStart()};

template <size_t N>
void Cut(char (&field)[N]) {
  field[N - 1] = '\0';
}

}  // namespace

std::vector<uint8_t> Seal(const DYO_LAN_CHECK_PACKET& packet) {
  const auto keys = link::NodeLinkKeys();
  if (!keys) return {};
  const auto* bytes = reinterpret_cast<const uint8_t*>(&packet);
  return link::SealDatagram(*keys, std::span<const uint8_t>(bytes, kPacketSize));
}

bool Open(std::span<const uint8_t> datagram, DYO_LAN_CHECK_PACKET* out) {
  if (datagram.size() != kPacketSize + link::kDatagramMacSize) return false;
  const auto keys = link::NodeLinkKeys();
  if (!keys || !link::CheckDatagram(*keys, datagram, kPacketSize)) return false;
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

std::string NextToken() {
  return std::to_string(static_cast<unsigned>(getpid())) + "," + std::to_string(g_sequence.fetch_add(1));
}

bool RecentTokens::Seen(const std::string& token) const {
  return std::find(tokens_.begin(), tokens_.end(), token) != tokens_.end();
}

void RecentTokens::Remember(const std::string& token) {
  tokens_.push_back(token);
  if (tokens_.size() > kKept) tokens_.pop_front();
}

}  // namespace dyo::lan
