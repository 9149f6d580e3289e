// Whole reads and writes on a stream socket: a fixed header is read in a loop
// until all of it has arrived; the end of the stream or an error stops it.
// Also the authenticated body both file transfers share: the file's bytes
// followed by the HMAC over everything sent before it.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "messaging/datagram_mac.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace dyo::version {

enum class ReadResult { kOk, kEnd, kError };

// Reads exactly `size` bytes. kEnd when the stream ended first (also after
// some bytes), kError on an error or time-out.
ReadResult ReadFull(int fd, void* buf, size_t size);
using Deadline = std::chrono::steady_clock::time_point;

// The monotonic time `nominal` (scaled) from now.
Deadline DeadlineAfter(Duration nominal);

// ReadFull bounded by `deadline` through poll, whatever the socket's own
// time-outs: kError (errno ETIMEDOUT) when it passes first.
ReadResult ReadFullUntil(int fd, void* buf, size_t size, Deadline deadline);

// A TCP connection to `to` made before `deadline`. Invalid (errno set, not
// logged) on failure or time-out.
UniqueFd ConnectUntil(const sockaddr_in& to, Deadline deadline);

// Accepts on `listen_fd`, until `deadline`, the first connection that comes
// from `only` (from anywhere when null); a connection from another source is
// closed unanswered and logged as a refused `what` connection. Invalid on
// time-out (errno ETIMEDOUT, not logged) or on an accept error (logged).
UniqueFd AcceptUntil(int listen_fd, const in_addr* only, Deadline deadline, const char* what);

// Writes all `size` bytes, without SIGPIPE when the peer has gone. False on
// error.
bool WriteFull(int fd, const void* buf, size_t size);

// Sets the receive (and, with `send_too`, the send) time-out of a stream
// socket to `nominal` scaled, but never below one second: making and checking
// a file takes real time whatever the time scale. False (errno set) on
// failure.
bool SetStreamTimeout(int fd, Duration nominal, bool send_too = false);

// Sets the receive time-out of a stream socket to the daemon file time-out.
bool SetDaemonFileReceiveTimeout(int fd);

// Sends `size` bytes read from `file` on `conn`, each chunk also added to
// `mac`, then the MAC itself. False when the file ends early, a read or a
// write fails, or the MAC cannot be made.
bool SendMacBody(int conn, int file, uint64_t size, link::MacStream& mac);

enum class BodyResult { kOk, kShort, kWriteFailed, kNoTrailer, kBadMac };

// Receives `size` bytes from `conn` into `out`, each chunk also added to
// `mac`, then the 32-byte trailer, and checks the trailer against the MAC.
// kShort: the stream ended or timed out before `size` bytes; kNoTrailer: it
// ended before the trailer.
BodyResult ReceiveMacBody(int conn, int out, uint64_t size, link::MacStream& mac);

// True for kOk; otherwise logs why the body was refused, naming it `what`
// ("file", "daemon file").
bool BodyAccepted(BodyResult result, const char* what);

// A TCP socket bound to `addr` (address reuse set) and listening with a
// backlog of one: the transfers serve one partner at a time. Invalid (the
// failed step logged with its reason) on failure.
UniqueFd ListenOne(const sockaddr_in& addr);

}  // namespace dyo::version
