/*
 * Socket and file I/O with deadlines. Connect, accept and the deadline read wait in poll against a
 * monotonic deadline built from a scaled nominal duration. ReadFull and WriteFull block and rely
 * on any timeouts set by SetStreamTimeout. SendMacBody and ReceiveMacBody stream a body of
 * announced size in 64 KiB chunks, feed each chunk to a MacStream and send or check the tag as a
 * trailer after the body. BodyAccepted turns a receive result into a log line and a yes or no.
 */
#include "node/stream_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace dyo::version {
namespace {

constexpr size_t kChunk = 64 * 1024;

// Writes all `size` bytes to a file.
bool WriteFileFull(int fd, const uint8_t* p, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes would make no progress, so it fails the call just like an error.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Milliseconds left until `deadline` for poll: 0 when it has passed.
int MillisLeft(Deadline deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - MonotonicNow()).count();
  // The value is clamped at 0 for a deadline that has passed, and at the top so it fits poll's int
  // timeout.
  return static_cast<int>(std::clamp<long long>(left, 0, INT32_MAX));
}

// Waits until `fd` is ready for `events` or `deadline` passes. False (errno
// ETIMEDOUT, or the poll error) when it did not become ready.
bool WaitReady(int fd, short events, Deadline deadline) {
  for (;;) {
    const int left = MillisLeft(deadline);
    // The time is checked before every poll, so a deadline that has passed fails at once with
    // ETIMEDOUT. After EINTR, or after a poll that returns 0, the loop goes round with only the
    // remaining time.
    if (left == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    pollfd p{fd, events, 0};
    const int ready = poll(&p, 1, left);
    // Any returned event counts as ready, error and hang-up included. The following recv, accept
    // or SO_ERROR read reports those.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

Deadline DeadlineAfter(Duration nominal) {
  // The nominal duration goes through Scaled before it is added to the monotonic clock.
  return MonotonicNow() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(Scaled(nominal));
}

ReadResult ReadFullUntil(int fd, void* buf, size_t size, Deadline deadline) {
  auto* p = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < size) {
    if (!WaitReady(fd, POLLIN, deadline)) return ReadResult::kError;
    // After poll, MSG_DONTWAIT keeps a blocking socket from waiting past the deadline. A spurious
    // wake gives EAGAIN and goes back to poll.
    const ssize_t n = recv(fd, p + done, size - done, MSG_DONTWAIT);
    // A peer close before size bytes arrive gives kEnd, which is kept apart from errors and
    // time-outs (kError).
    if (n == 0) return ReadResult::kEnd;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return ReadResult::kError;
    }
    done += static_cast<size_t>(n);
  }
  return ReadResult::kOk;
}

UniqueFd ConnectUntil(const sockaddr_in& to, Deadline deadline) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return {};
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
    // EINPROGRESS is the normal start of a non-blocking connect. Its outcome is read from SO_ERROR
    // once the socket is writable.
    if (errno != EINPROGRESS) return {};
    if (!WaitReady(fd.get(), POLLOUT, deadline)) return {};
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) return {};
    if (error != 0) {
      // errno carries the connect error out to the caller.
      errno = error;
      return {};
    }
  }
  const int flags = fcntl(fd.get(), F_GETFL);
  // The socket is handed back blocking, so later plain reads and writes wait unless a stream
  // timeout is set.
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return {};
  return fd;
}

UniqueFd AcceptUntil(int listen_fd, const in_addr* only, Deadline deadline, const char* what) {
  for (;;) {
    if (!WaitReady(listen_fd, POLLIN, deadline)) {
      // A time-out returns quietly, and only other wait errors are logged.
      if (errno != ETIMEDOUT) DYO_ERR("Failed to accept(): %s", strerror(errno));
      return {};
    }
    sockaddr_in from{};
    socklen_t len = sizeof from;
    UniqueFd conn(accept4(listen_fd, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC));
    if (!conn.valid()) {
      // An interrupted or aborted accept, or EAGAIN, retries within the same deadline.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      DYO_ERR("Failed to accept(): %s", strerror(errno));
      return {};
    }
    // When `only` is set, a connection from any other address is dropped and the loop waits again
    // under the same deadline. A single stranger therefore cannot end the wait.
    if (only == nullptr || (from.sin_family == AF_INET && from.sin_addr.s_addr == only->s_addr)) return conn;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    DYO_ERR("Refused a %s connection from %s: not the partner", what, text);
  }
}

ReadResult ReadFull(int fd, void* buf, size_t size) {
  auto* p = static_cast<uint8_t*>(buf);
  size_t done = 0;
  while (done < size) {
    const ssize_t n = recv(fd, p + done, size - done, 0);
    if (n == 0) return ReadResult::kEnd;
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadResult::kError;
    }
    done += static_cast<size_t>(n);
  }
  return ReadResult::kOk;
}

bool WriteFull(int fd, const void* buf, size_t size) {
  const auto* p = static_cast<const uint8_t*>(buf);
  size_t done = 0;
  while (done < size) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
    const ssize_t n = send(fd, p + done, size - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

bool SetStreamTimeout(int fd, Duration nominal, bool send_too) {
  // The timeout is at least one second after scaling, because a zero timeval would disable it. For
  // example, 2.5 s gives tv_sec 2 and tv_usec 500000.
  const double secs = std::max(1.0, Scaled(nominal).count());
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(secs);
  tv.tv_usec = static_cast<suseconds_t>((secs - static_cast<double>(tv.tv_sec)) * 1e6);
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
  // The send timeout is set only when asked for. A failed receive option returns before it.
  return !send_too || setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool SetDaemonFileReceiveTimeout(int fd) { return SetStreamTimeout(fd, timing::kDaemonFileReceiveTimeout); }

bool SendMacBody(int conn, int file, uint64_t size, link::MacStream& mac) {
  std::vector<uint8_t> chunk(kChunk);
  uint64_t sent = 0;
  while (sent < size) {
    // Each read is capped at the size still to send, so bytes past the announced size are never
    // sent. A file shorter than the announced size makes read return 0, and the send fails.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - sent));
    const ssize_t n = read(file, chunk.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    mac.Update({chunk.data(), static_cast<size_t>(n)});
    if (!WriteFull(conn, chunk.data(), static_cast<size_t>(n))) return false;
    sent += static_cast<uint64_t>(n);
  }
  const auto tag = mac.Final();
  // A MacStream that yields no tag fails the send after the whole body has gone out.
  return tag && WriteFull(conn, tag->data(), tag->size());
}

BodyResult ReceiveMacBody(int conn, int out, uint64_t size, link::MacStream& mac) {
  std::vector<uint8_t> buf(kChunk);
  uint64_t got = 0;
  while (got < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kChunk, size - got));
    const ssize_t n = recv(conn, buf.data(), want, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return BodyResult::kShort;  // end of stream or time-out before the announced size
    mac.Update({buf.data(), static_cast<size_t>(n)});
    if (!WriteFileFull(out, buf.data(), static_cast<size_t>(n))) return BodyResult::kWriteFailed;
    got += static_cast<uint64_t>(n);
  }
  link::Mac trailer{};
  // The tag follows the body directly, and it is read in full before the comparison.
  if (ReadFull(conn, trailer.data(), trailer.size()) != ReadResult::kOk) return BodyResult::kNoTrailer;
  const auto expected = mac.Final();
  // All body bytes are already written to `out` before this check. On any result other than kOk,
  // the caller is left with unverified output.
  if (!expected || !link::SameMac(*expected, trailer)) return BodyResult::kBadMac;
  return BodyResult::kOk;
}

bool BodyAccepted(BodyResult result, const char* what) {
  switch (result) {
    case BodyResult::kOk:
      return true;
    case BodyResult::kShort:
      DYO_ERR("Failed to read()");
      return false;
    case BodyResult::kWriteFailed:
      DYO_ERR("Failed to fwrite");
      return false;
    case BodyResult::kNoTrailer:
      DYO_ERR("The %s arrived without its authentication, refused", what);
      return false;
    case BodyResult::kBadMac:
      DYO_ERR("The %s failed authentication, refused", what);
      return false;
  }
  // Reached only for a value outside the enum.
  return false;
}

UniqueFd ListenOne(const sockaddr_in& addr) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
  // The first failing step picks the message, and errno is read once after the chain while it
  // still holds that step's error. The listen backlog is 1.
  const char* fail = nullptr;
  if (!fd.valid())
    fail = "Failed to create socket";
  else if (setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
    fail = "Failed to set socket option";
  else if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    fail = "Failed to bind";
  else if (listen(fd.get(), 1) != 0)
    fail = "Failed to listen";
  if (fail != nullptr) {
    DYO_ERR("%s: %s", fail, strerror(errno));
    return {};
  }
  return fd;
}

}  // namespace dyo::version
