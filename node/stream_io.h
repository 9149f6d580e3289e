// Whole reads and writes on a stream socket: a fixed header is read in a loop
// until all of it has arrived; the end of the stream or an error stops it.
#pragma once

#include <cstddef>

namespace dyo::version {

enum class ReadResult { kOk, kEnd, kError };

// Reads exactly `size` bytes. kEnd when the stream ended first (also after
// some bytes), kError on an error or time-out.
ReadResult ReadFull(int fd, void* buf, size_t size);
// Writes all `size` bytes. False on error.
bool WriteFull(int fd, const void* buf, size_t size);

}  // namespace dyo::version
