// The records of the link key hand-over on TCP 7306, exactly as they travel.
// Every record opens with the same 16-byte header (magic, version and kind,
// the integers in network order); the joiner asks, the offerer answers with
// the sealed keys or a refusal, the joiner proves it derived the same secret
// and the offerer acknowledges with its own proof.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace dyo::pairing {

inline constexpr char kPairMagic[8] = {'D', 'Y', 'O', 'P', 'A', 'I', 'R', '1'};
inline constexpr uint32_t kPairVersion = 1;

inline constexpr size_t kSerialSize = 36;  // NUL-terminated text
inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kIdentitySize = 512;
inline constexpr size_t kBlobSize = 1024;
inline constexpr size_t kLinkKeysSize = 64;
inline constexpr size_t kSealedSize = kLinkKeysSize + kBlobSize;
inline constexpr size_t kNonceSize = 12;
inline constexpr size_t kTagSize = 16;
inline constexpr size_t kProofSize = 32;
inline constexpr size_t kReasonSize = 64;  // NUL-terminated text

using Identity = std::array<uint8_t, kIdentitySize>;  // the joiner's, opaque here
using Blob = std::array<uint8_t, kBlobSize>;          // the offerer's, opaque here

enum PairKind : uint32_t {
  kPairAsk = 1,      // joiner -> offerer
  kPairKeys = 2,     // offerer -> joiner
  kPairRefusal = 3,  // offerer -> joiner
  kPairConfirm = 4,  // joiner -> offerer
  kPairDone = 5,     // offerer -> joiner
};

struct PairHeader {
  char magic[8];
  uint32_t version;
  uint32_t kind;
};
static_assert(sizeof(PairHeader) == 16);
static_assert(offsetof(PairHeader, magic) == 0);
static_assert(offsetof(PairHeader, version) == 8);
static_assert(offsetof(PairHeader, kind) == 12);

// The joiner's request. The identity is opaque here; it is authenticated by
// the transcript the confirmation covers.
struct PairAskRecord {
  PairHeader header;
  char serial[kSerialSize];
  uint8_t public_key[kPublicKeySize];
  uint8_t identity[kIdentitySize];
};
static_assert(sizeof(PairAskRecord) == 596);
static_assert(offsetof(PairAskRecord, header) == 0);
static_assert(offsetof(PairAskRecord, serial) == 16);
static_assert(offsetof(PairAskRecord, public_key) == 52);
static_assert(offsetof(PairAskRecord, identity) == 84);

// The offerer's answer: its serial and ephemeral public key, then the link
// keys and the opaque blob sealed with AES-256-GCM. The fields before
// `sealed` are the additional authenticated data.
struct PairKeysRecord {
  PairHeader header;
  char serial[kSerialSize];
  uint8_t public_key[kPublicKeySize];
  uint8_t nonce[kNonceSize];
  uint8_t sealed[kSealedSize];
  uint8_t tag[kTagSize];
};
static_assert(sizeof(PairKeysRecord) == 1200);
static_assert(offsetof(PairKeysRecord, header) == 0);
static_assert(offsetof(PairKeysRecord, serial) == 16);
static_assert(offsetof(PairKeysRecord, public_key) == 52);
static_assert(offsetof(PairKeysRecord, nonce) == 84);
static_assert(offsetof(PairKeysRecord, sealed) == 96);
static_assert(offsetof(PairKeysRecord, tag) == 1184);

// Why a request was not served.
struct PairRefusalRecord {
  PairHeader header;
  char reason[kReasonSize];
};
static_assert(sizeof(PairRefusalRecord) == 80);
static_assert(offsetof(PairRefusalRecord, header) == 0);
static_assert(offsetof(PairRefusalRecord, reason) == 16);

// A confirmation or acknowledgement: HMAC-SHA256 with the confirmation key
// over the request, the answer and this record's header.
struct PairProofRecord {
  PairHeader header;
  uint8_t mac[kProofSize];
};
static_assert(sizeof(PairProofRecord) == 48);
static_assert(offsetof(PairProofRecord, header) == 0);
static_assert(offsetof(PairProofRecord, mac) == 16);

// A header of `kind` for this version.
PairHeader MakeHeader(PairKind kind);
// True when `header` has the magic and version; `*kind` gets its kind.
bool ReadHeader(const PairHeader& header, uint32_t* kind);

}  // namespace dyo::pairing
