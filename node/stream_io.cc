#include "node/stream_io.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/clock.h"
#include "platform/timings.h"

namespace dyo::version {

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

bool SetDaemonFileReceiveTimeout(int fd) {
  const double secs = std::max(1.0, Scaled(timing::kDaemonFileReceiveTimeout).count());
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(secs);
  tv.tv_usec = static_cast<suseconds_t>((secs - static_cast<double>(tv.tv_sec)) * 1e6);
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

}  // namespace dyo::version
