/*
 * OpenUdp gives a broadcast-capable socket, bound only when a port is given. ReceiveDatagram polls
 * the socket and an optional stop descriptor, then reads one datagram without blocking. SendTo
 * sends bytes to a dotted IPv4 address.
 */
#include "node/version_socket.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "platform/log.h"

namespace dyo::version {

UniqueFd OpenUdp(int port) {
  UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    DYO_ERR("Failed to open socket");
    return {};
  }
  const int on = 1;
  if (setsockopt(fd.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    DYO_ERR("Failed to set socket");
    return {};
  }
  if (port > 0) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      DYO_ERR("Failed to bind: %s", strerror(errno));
      return {};
    }
  }
  return fd;
}

RecvStatus ReceiveDatagram(int fd, int stop_fd, int timeout_ms, Datagram* out) {
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
    // When stop_fd is negative only the socket is polled. EINTR restarts the wait with the full
    // timeout.
    const int n = poll(p, stop_fd >= 0 ? 2 : 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return RecvStatus::kError;
    if (n == 0) return RecvStatus::kTimeout;
    // The stop descriptor is checked first, so a stop wins even when a datagram is waiting.
    if (stop_fd >= 0 && (p[1].revents & (POLLIN | POLLHUP))) return RecvStatus::kStopped;
    if (p[0].revents & (POLLERR | POLLNVAL)) return RecvStatus::kError;
    break;
  }
  out->bytes.resize(4096);
  socklen_t len = sizeof out->from;
  // MSG_DONTWAIT turns a datagram gone since poll into kTimeout rather than a block. Longer
  // datagrams are cut to 4096 bytes.
  const ssize_t got = recvfrom(fd, out->bytes.data(), out->bytes.size(), MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&out->from), &len);
  if (got < 0) return errno == EAGAIN || errno == EINTR ? RecvStatus::kTimeout : RecvStatus::kError;
  out->bytes.resize(static_cast<size_t>(got));
  char text[INET_ADDRSTRLEN] = {};
  out->from_text = inet_ntop(AF_INET, &out->from.sin_addr, text, sizeof text) != nullptr ? text : "";
  return RecvStatus::kOk;
}

bool SendTo(int fd, const std::vector<uint8_t>& bytes, const std::string& addr, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  // An empty buffer or an unparsable address fails without sending; a short send also counts as
  // failure.
  if (bytes.empty() || inet_pton(AF_INET, addr.c_str(), &a.sin_addr) != 1) return false;
  return sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
         static_cast<ssize_t>(bytes.size());
}

}  // namespace dyo::version
