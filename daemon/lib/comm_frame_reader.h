// Reads the peer link's fixed-size frames from a byte stream and
// resynchronises on the frame prefix when the stream lost or gained bytes.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "messaging/frame_seal.h"

namespace dyo::comm {

// Pulls bytes from the stream into `buf` (at most `len`); returns the count,
// 0 when the peer closed, negative on error or time-out (errno set).
using StreamRead = std::function<ssize_t(uint8_t* buf, size_t len)>;

class FrameReader {
 public:
  enum class Outcome {
    kFrame,    // frame() holds a whole frame starting with the prefix
    kNoFrame,  // a full buffer without any possible prefix: dropped
    kClosed,   // the stream ended or failed (see last_read())
  };

  // Reads until a whole frame or a prefix-less buffer is in hand. Stray bytes
  // before a prefix are dropped ("Received skew msg!!") and the rest of the
  // frame is read behind what was kept.
  Outcome Next(const StreamRead& read);

  const uint8_t* frame() const { return buf_.data(); }
  // Result of the read that ended the stream (0 closed, < 0 error).
  ssize_t last_read() const { return last_read_; }
  // Bytes read since the reader was made (for the closing log line).
  size_t bytes_received() const { return received_; }
  // Bytes dropped ahead of prefixes, all frames together.
  size_t bytes_skipped() const { return skipped_; }

 private:
  bool Fill(const StreamRead& read);

  std::array<uint8_t, link::kFrameSize> buf_{};
  size_t have_ = 0;
  ssize_t last_read_ = 0;
  size_t received_ = 0;
  size_t skipped_ = 0;
};

}  // namespace dyo::comm
