/*
 * Carries one request line and one reply line over a Unix stream socket between a client and the
 * chassis supervisor. SendControl connects, writes the request with a newline and waits for one
 * reply line. On the server side, ControlServer::Listen binds the socket, Accept checks the peer's
 * uid and reads its request, and Reply answers on the descriptor Accept returned. Both sides share
 * MakeAddress, SendAll and the byte-by-byte ReadLine, so the kMaxControlLine limit holds in each
 * direction.
 */
#include "sim/chassis_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dyo::sim::chassis {
namespace {

bool MakeAddress(const std::string& path, sockaddr_un* addr, std::string* error) {
  *addr = {};
  addr->sun_family = AF_UNIX;
  // The path needs one spare byte for its terminating NUL, which the memcpy below copies along
  // with the path.
  if (path.size() >= sizeof addr->sun_path) {
    *error = "control socket path too long: " + path;
    return false;
  }
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

bool SendAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL makes a write to a peer that has gone away fail with an error return instead of
    // raising SIGPIPE; a short send loops on the rest.
    const ssize_t n = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// One line (without its newline) of at most kMaxControlLine bytes, waiting
// at most `timeout_ms` for each piece. False on time-out, error or overlong.
bool ReadLine(int fd, std::string* line, int timeout_ms) {
  line->clear();
  char c;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // The wait starts over for every byte, and an interrupted poll starts the full wait again, so
    // the whole line may take longer than timeout_ms.
    const int ready = poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // At end of stream a partial line without its newline still counts as a line; end of stream
    // before any byte is a failure.
    if (n <= 0) return !line->empty();
    if (c == '\n') return true;
    // The length is checked before appending, so exactly kMaxControlLine bytes pass and one more
    // fails.
    if (line->size() >= kMaxControlLine) return false;
    line->push_back(c);
  }
}

}  // namespace

bool SendControl(const std::string& socket_path, const std::string& request, std::string* reply,
                 std::string* error, int timeout_ms) {
  sockaddr_un addr;
  if (!MakeAddress(socket_path, &addr, error)) return false;
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // A failed socket() also lands here, and errno then names its cause.
  if (!fd.valid() || connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *error = "the chassis supervisor does not answer at " + socket_path + ": " + strerror(errno);
    return false;
  }
  if (!SendAll(fd.get(), request + "\n") || !ReadLine(fd.get(), reply, timeout_ms)) {
    *error = "no reply from the chassis supervisor to \"" + request + "\"";
    return false;
  }
  return true;
}

bool ControlServer::Listen(const std::string& socket_path, std::string* error) {
  sockaddr_un addr;
  if (!MakeAddress(socket_path, &addr, error)) return false;
  listener_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener_.valid()) {
    *error = std::string("socket: ") + strerror(errno);
    return false;
  }
  // Removes a leftover socket file so that bind does not fail with EADDRINUSE.
  unlink(socket_path.c_str());
  // umask 077 makes bind create the socket file with owner-only permissions; the old mask is
  // restored right after, so the rest of the process keeps it.
  const mode_t old_mask = umask(077);
  const bool bound = bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  umask(old_mask);
  if (!bound || listen(listener_.get(), 8) != 0) {
    *error = "cannot listen on " + socket_path + ": " + strerror(errno);
    return false;
  }
  path_ = socket_path;
  return true;
}

UniqueFd ControlServer::Accept(std::string* request) {
  UniqueFd client(accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!client.valid()) return UniqueFd();
  ucred cred{};
  socklen_t len = sizeof cred;
  // Only root or a peer running under this process's effective uid gets through; a failed
  // credential query is refused as well.
  if (getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
      (cred.uid != 0 && cred.uid != geteuid())) {
    Reply(client, "error not allowed");
    return UniqueFd();
  }
  // Each byte of the request must arrive within two seconds.
  if (!ReadLine(client.get(), request, 2000)) {
    Reply(client, "error bad request");
    return UniqueFd();
  }
  return client;
}

void ControlServer::Reply(const UniqueFd& client, const std::string& reply) {
  // Over-long replies are cut to kMaxControlLine bytes so the client's ReadLine accepts them; a
  // failed send is not reported.
  SendAll(client.get(), reply.substr(0, kMaxControlLine) + "\n");
}

}  // namespace dyo::sim::chassis
