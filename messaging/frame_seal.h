// Sealing of records into the fixed 32784-byte frames of the peer link:
// a fixed 16-byte prefix, then AES-128-CBC (no padding) of a 32768-byte block
// holding 32 random bytes, the record, and an HMAC-SHA256 over both.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "messaging/link_key.h"

namespace dyo::link {

inline constexpr size_t kFramePrefixSize = 16;
inline constexpr size_t kBlockSize = 32768;
inline constexpr size_t kFrameSize = kFramePrefixSize + kBlockSize;  // 32784
inline constexpr size_t kRandomLeadIn = 32;
inline constexpr size_t kRecordSize = 32544;
inline constexpr size_t kMacOffset = kRandomLeadIn + kRecordSize;  // 32576
inline constexpr size_t kMacSize = 32;
static_assert(kMacOffset + kMacSize <= kBlockSize, "the MAC must fit the block's unused tail");

// The fixed marker that starts every frame.
extern const uint8_t kFramePrefix[kFramePrefixSize];

enum class SealResult { kOk = 0, kBadArgument = -1, kCipherFailed = -2, kBadMac = -3 };

// Seals and opens frames with one set of keys. The cipher and MAC contexts
// are keyed once and kept, so a frame costs the cipher and the MAC and
// nothing else; a stream of frames should go through one sealer. Not for
// use by two threads at once.
class FrameSealer {
 public:
  explicit FrameSealer(const LinkKeys& keys);
  ~FrameSealer();
  FrameSealer(const FrameSealer&) = delete;
  FrameSealer& operator=(const FrameSealer&) = delete;

  // False when the contexts could not be made or keyed; every call then
  // fails with kCipherFailed.
  bool ok() const { return state_ != nullptr; }
  const LinkKeys& keys() const { return keys_; }

  // Seals `record` (kRecordSize bytes) into `frame` (kFrameSize bytes).
  SealResult Seal(const uint8_t* record, uint8_t* frame);

  // Opens `frame` into `record`; kBadMac when the frame was not sealed with
  // these keys or was damaged (compared in constant time). `record` is
  // written only on success.
  SealResult Open(const uint8_t* frame, uint8_t* record);

 private:
  struct State;
  LinkKeys keys_;
  std::unique_ptr<State> state_;
};

// One-off forms of FrameSealer::Seal and ::Open (the contexts are made for
// the call).
SealResult SealFrame(const LinkKeys& keys, const uint8_t* record, uint8_t* frame);
SealResult OpenFrame(const LinkKeys& keys, const uint8_t* frame, uint8_t* record);

// What tells two sealings apart: the frame's first cipher block. With the
// fixed IV it is a one-to-one image of the first 16 random lead-in bytes, so
// it differs for every sealing (even of the same record), stays the same
// when the frame's bytes are sent again, and cannot be altered without the
// frame failing to open (the lead-in is under the MAC). It is ciphertext, as
// seen on the wire: nothing secret.
inline constexpr size_t kSealTagSize = 16;
using SealTag = std::array<uint8_t, kSealTagSize>;
SealTag SealTagOf(const uint8_t* frame);

// Where a frame starts in `buf`: 0 at once, n > 0 when one starts (or may
// start, cut by the end) n bytes in, -1 when no byte can start one.
long FindFramePrefix(std::span<const uint8_t> buf);

}  // namespace dyo::link
