/*
 * Implements FrameReader. Fill tops the buffer up to a whole frame, retrying interrupted reads.
 * Next searches for the prefix and, after a skew, slides the kept bytes to the front and reads the
 * rest of the frame behind them.
 */
#include "daemon/lib/comm_frame_reader.h"

#include <cerrno>
#include <cstring>

#include "platform/log.h"

namespace dyo::comm {

bool FrameReader::Fill(const StreamRead& read) {
  while (have_ < buf_.size()) {
    const ssize_t n = read(buf_.data() + have_, buf_.size() - have_);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      last_read_ = n;
      return false;
    }
    have_ += static_cast<size_t>(n);
    received_ += static_cast<size_t>(n);
  }
  return true;
}

FrameReader::Outcome FrameReader::Next(const StreamRead& read) {
  // Every call starts on an empty buffer: what was in it has been used or
  // dropped.
  buf_.fill(0);
  have_ = 0;
  for (;;) {
    if (!Fill(read)) return Outcome::kClosed;
    const long at = link::FindFramePrefix(buf_);
    if (at == 0) return Outcome::kFrame;
    if (at < 0) {
      DYO_ERR("Failed to check encrypt msg prefix, DROP MSG!");
      // The whole buffer counts as skipped, and the next call starts on fresh bytes.
      skipped_ += buf_.size();
      return Outcome::kNoFrame;
    }
    const size_t skip = static_cast<size_t>(at);
    DYO_NOTICE("Received skew msg!! drop %zu bytes to the start of next msg", skip);
    // Bytes past have_ still hold stale data until Fill overwrites them, so the prefix is searched
    // only in a full buffer.
    std::memmove(buf_.data(), buf_.data() + skip, buf_.size() - skip);
    have_ = buf_.size() - skip;
    skipped_ += skip;
  }
}

}  // namespace dyo::comm
