/*
 * Builds and checks the 16-byte record header. MakeHeader writes the magic, version and kind in
 * network order; ReadHeader accepts only this magic and version and returns the kind in host
 * order.
 */
#include "node/pair_records.h"

#include <arpa/inet.h>

#include <cstring>

namespace dyo::pairing {

PairHeader MakeHeader(PairKind kind) {
  PairHeader header{};
  std::memcpy(header.magic, kPairMagic, sizeof header.magic);
  header.version = htonl(kPairVersion);
  header.kind = htonl(kind);
  return header;
}

bool ReadHeader(const PairHeader& header, uint32_t* kind) {
  if (std::memcmp(header.magic, kPairMagic, sizeof header.magic) != 0 ||
      ntohl(header.version) != kPairVersion)
    return false;
  *kind = ntohl(header.kind);
  return true;
}

}  // namespace dyo::pairing
