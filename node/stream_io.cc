#include "node/stream_io.h"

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
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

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
  const double secs = std::max(1.0, Scaled(nominal).count());
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(secs);
  tv.tv_usec = static_cast<suseconds_t>((secs - static_cast<double>(tv.tv_sec)) * 1e6);
  if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return false;
  return !send_too || setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

bool SetDaemonFileReceiveTimeout(int fd) { return SetStreamTimeout(fd, timing::kDaemonFileReceiveTimeout); }

bool SendMacBody(int conn, int file, uint64_t size, link::MacStream& mac) {
  std::vector<uint8_t> chunk(kChunk);
  uint64_t sent = 0;
  while (sent < size) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - sent));
    const ssize_t n = read(file, chunk.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    mac.Update({chunk.data(), static_cast<size_t>(n)});
    if (!WriteFull(conn, chunk.data(), static_cast<size_t>(n))) return false;
    sent += static_cast<uint64_t>(n);
  }
  const auto tag = mac.Final();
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
  if (ReadFull(conn, trailer.data(), trailer.size()) != ReadResult::kOk) return BodyResult::kNoTrailer;
  const auto expected = mac.Final();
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
  return false;
}

UniqueFd ListenOne(const sockaddr_in& addr) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int on = 1;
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
