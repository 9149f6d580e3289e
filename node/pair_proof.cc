/*
 * Builds and checks the records that close the exchange. MakeProof fills a header of the given
 * kind and stores ProofOf's MAC over the request, the answer and that header. ReadProof reads one
 * whole record, rejects a wrong magic, version or kind, and recomputes the MAC over the header it
 * received.
 */
#include "node/pair_proof.h"

#include <cstring>
#include <span>

namespace dyo::pairing {

std::optional<PairProofRecord> MakeProof(PairKind kind, const SessionKeys& keys, const PairAskRecord& ask,
                                         const PairKeysRecord& answer) {
  PairProofRecord proof{};
  proof.header = MakeHeader(kind);
  const auto mac = ProofOf(keys, ask, answer, proof.header);
  if (!mac) return std::nullopt;
  std::memcpy(proof.mac, mac->data(), mac->size());
  return proof;
}

bool ReadProof(int conn, version::Deadline deadline, PairKind kind, const SessionKeys& keys,
               const PairAskRecord& ask, const PairKeysRecord& answer) {
  PairProofRecord proof{};
  uint32_t got = 0;
  if (version::ReadFullUntil(conn, &proof, sizeof proof, deadline) != version::ReadResult::kOk ||
      !ReadHeader(proof.header, &got) || got != kind)
    return false;
  // The received header is part of the MAC, so a confirmation cannot be passed off as an
  // acknowledgement.
  const auto expected = ProofOf(keys, ask, answer, proof.header);
  return expected && link::SameMac(*expected, std::span<const uint8_t>(proof.mac));
}

}  // namespace dyo::pairing
