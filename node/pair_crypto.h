// The cryptography of the link key hand-over: the ephemeral X25519 keys, the
// session keys HKDF-SHA256 derives from their shared secret, the AES-256-GCM
// seal of the answer, the proofs over the transcript and the pairing code.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "messaging/datagram_mac.h"
#include "messaging/link_key.h"
#include "node/pair_records.h"

namespace dyo::pairing {

// Overwrites `size` bytes at `p` so the compiler cannot drop the stores.
void Wipe(void* p, size_t size);

// Bytes that are wiped when they go out of scope.
template <size_t N>
struct SecretBytes {
  std::array<uint8_t, N> bytes{};
  SecretBytes() = default;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { Wipe(bytes.data(), bytes.size()); }
  uint8_t* data() { return bytes.data(); }
  const uint8_t* data() const { return bytes.data(); }
};

struct KeyFree {
  void operator()(EVP_PKEY* key) const;
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;

// A fresh X25519 key pair; null on failure.
KeyPtr NewEphemeralKey();
// The raw public half of `key` into `out`. False on failure.
bool PublicKeyOf(EVP_PKEY* key, uint8_t (&out)[kPublicKeySize]);

// The pairing code of a public key: the first four bytes of its SHA-256 as
// eight lower-case hex digits in two groups, "a1b2-c3d4". Empty on failure.
std::string CodeOf(const uint8_t (&public_key)[kPublicKeySize]);
// `code` as CodeOf writes it, whatever the case and with or without the
// dash; nullopt when it is no code.
std::optional<std::string> NormalCode(std::string_view code);

struct SessionKeys {
  SecretBytes<32> seal;     // AES-256-GCM key of the answer
  SecretBytes<32> confirm;  // HMAC-SHA256 key of both proofs
};

// Derives the session keys from the shared secret of `own` and
// `peer_public`: salt is the joiner's public key followed by the offerer's,
// info binds both serials (taken from `ask` and `answer`). False on failure,
// including a peer key that gives the all-zero secret.
bool DeriveSession(EVP_PKEY* own, const uint8_t (&peer_public)[kPublicKeySize], const PairAskRecord& ask,
                   const PairKeysRecord& answer, SessionKeys* out);

// The clear text of an answer: the link keys (AES key, IV, MAC key), then
// the blob.
void PackSealed(const link::LinkKeys& keys, const Blob& blob, SecretBytes<kSealedSize>* plain);
void UnpackSealed(const SecretBytes<kSealedSize>& plain, link::LinkKeys* keys, Blob* blob);

// Fills `answer`'s nonce with random bytes and seals `plain` into its
// `sealed` and `tag`, authenticating the fields before them. False on failure.
bool SealAnswer(const SessionKeys& keys, const SecretBytes<kSealedSize>& plain, PairKeysRecord* answer);
// Opens `answer` into `plain`. False when it fails authentication.
bool OpenAnswer(const SessionKeys& keys, const PairKeysRecord& answer, SecretBytes<kSealedSize>* plain);

// HMAC-SHA256 with the confirmation key over `ask`, `answer` and `header`
// (the header of the proof record, so a confirmation is no acknowledgement).
std::optional<link::Mac> ProofOf(const SessionKeys& keys, const PairAskRecord& ask,
                                 const PairKeysRecord& answer, const PairHeader& header);

}  // namespace dyo::pairing
