// Arbitrary bytes as version datagrams (both protocols, with and without a
// valid trailer) and as enclosure records from the partner.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "messaging/datagram_mac.h"
#include "node/enc_list_judge.h"
#include "node/version_packet_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto& keys = dyo::link::DefaultLinkKeys();
  const std::span<const uint8_t> in(data, size);
  // As received, and sealed so the checks behind the trailer run too.
  const std::vector<uint8_t> sealed = dyo::link::SealDatagram(keys, in);
  for (const auto& d : {std::vector<uint8_t>(data, data + size), sealed}) {
    if (auto p = dyo::version::OpenV0(keys, d)) {
      (void)dyo::version::ParseVersionText(p->version, sizeof p->version);
      if (strlen(p->hostIPs) >= sizeof p->hostIPs) __builtin_trap();
    }
    if (auto p = dyo::version::OpenV1(keys, d)) {
      (void)dyo::version::ParseVersionText(p->version, sizeof p->version);
      if (strlen(p->token) >= sizeof p->token) __builtin_trap();
    }
  }
  DYO_ENC_LIST_INFO a{}, b{};
  memcpy(&a, data, size < sizeof a ? size : sizeof a);
  if (size > sizeof a) memcpy(&b, data + sizeof a, size - sizeof a < sizeof b ? size - sizeof a : sizeof b);
  dyo::hw::BoundEncList(&a);
  dyo::hw::BoundEncList(&b);
  dyo::hw::JudgeEncList(a, &b);
  (void)dyo::hw::EncListString(b);
  (void)dyo::hw::EncLinkStatus(a, b);
  return 0;
}
