// Whole reads and writes on a stream socket: a fixed header is read in a loop
// until all of it has arrived; the end of the stream or an error stops it.
#pragma once

#include <cstddef>

namespace dyo::version {

enum class ReadResult { kOk, kEnd, kError };

// Reads exactly `size` bytes. kEnd when the stream ended first (also after
// some bytes), kError on an error or time-out.
ReadResult ReadFull(int fd, void* buf, size_t size);
// Writes all `size` bytes, without SIGPIPE when the peer has gone. False on
// error.
bool WriteFull(int fd, const void* buf, size_t size);

// Sets the receive time-out of a stream socket to the daemon file time-out,
// scaled, but never below one second: making and checking an archive takes
// real time whatever the time scale. False (errno set) on failure.
bool SetDaemonFileReceiveTimeout(int fd);

}  // namespace dyo::version
