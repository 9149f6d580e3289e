// The proof records that close the link key hand-over: the joiner's
// confirmation and the offerer's acknowledgement, each an HMAC with the
// confirmation key over the whole transcript.
#pragma once

#include <optional>

#include "node/pair_crypto.h"
#include "node/pair_records.h"
#include "node/stream_io.h"

namespace dyo::pairing {

// The proof record of `kind` for this exchange; nullopt when the MAC cannot
// be made.
std::optional<PairProofRecord> MakeProof(PairKind kind, const SessionKeys& keys, const PairAskRecord& ask,
                                         const PairKeysRecord& answer);

// Reads one proof record from `conn` before `deadline`. True only when it
// is of `kind` and its MAC matches this exchange (compared in constant time).
bool ReadProof(int conn, version::Deadline deadline, PairKind kind, const SessionKeys& keys,
               const PairAskRecord& ask, const PairKeysRecord& answer);

}  // namespace dyo::pairing
