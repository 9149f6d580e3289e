// The receiver process of the peer link (SocketMsgIn): accepts the partner's
// connections on port 7300 and serves each in a connection child, keeping
// at most eight of them and reaping each as soon as it ends.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/serial_number.h"
#include "daemon/comm_connection.h"
#include "daemon/comm_daemon.h"
#include "daemon/lib/child_end_signal.h"
#include "daemon/lib/comm_child_ring.h"
#include "daemon/lib/comm_link.h"
#include "daemon/lib/manager_life.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"
#include "platform/unique_fd.h"

namespace dyo::comm {
namespace {

// Non-blocking, so that a connection the peer took back between poll and
// accept cannot hold the loop in accept.
UniqueFd OpenListener() {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    DYO_ERR("Failed to open socket: %s", strerror(errno));
    return {};
  }
  const int on = 1;
  if (setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    DYO_ERR("Failed to set socket option: %s", strerror(errno));
    return {};
  }
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = htons(kPeerLinkPort);
  if (bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
    DYO_ERR("Failed to bind: %s", strerror(errno));
    return {};
  }
  if (listen(fd.get(), kListenBacklog) != 0) {
    DYO_ERR("Failed to listen: %s", strerror(errno));
    return {};
  }
  return fd;
}

// Failures of accept or fork that pass: a moment without descriptors or
// memory, a signal, a connection that was reset before it was taken.
bool IsTransient(int err) {
  switch (err) {
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EAGAIN:
    case EPERM:
    case ENETDOWN:
    case ENONET:
    case EHOSTDOWN:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENOPROTOOPT:
    case EOPNOTSUPP:
      return true;
    default:
      return false;
  }
}

// Closes the receiver's copy of an accepted connection once: on Linux the
// descriptor is released even when close reports an error, so a retry could
// only close someone else's descriptor.
void CloseAccepted(int fd) {
  if (close(fd) != 0 && errno != EINTR) DYO_ERR("Failed to close client socket: %s", strerror(errno));
}

// Waits until a connection is there to be accepted, reaping connection
// children as they end. Without the child-end descriptor, ended children are
// looked for once a retry interval.
void WaitForConnection(int listener, ChildEndSignal& child_ends, ChildRing& ring) {
  const int idle_ms = child_ends.valid()
                          ? -1
                          : static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 Scaled(timing::kRetryInterval))
                                                 .count());
  for (;;) {
    pollfd fds[2] = {{listener, POLLIN, 0}, {child_ends.fd(), POLLIN, 0}};
    const int r = poll(fds, child_ends.valid() ? 2 : 1, idle_ms);
    if (r < 0 && errno != EINTR) {
      DYO_ERR("Failed to poll: %s", strerror(errno));
      SleepFor(timing::kCommAcceptRetryPause);
      return;  // accept tells whether the listener still works
    }
    if (!child_ends.valid() || child_ends.Take()) ring.ReapFinished();
    if (r > 0 && fds[0].revents != 0) return;
  }
}

}  // namespace

int SocketMsgIn() {
  // The peer link of a manager that just ended may still hold the port for
  // a moment.
  UniqueFd listener = OpenListener();
  for (int tries = 1; !listener.valid() && tries < timing::kCommListenTries; ++tries) {
    SleepFor(timing::kRetryInterval);
    listener = OpenListener();
  }
  if (!listener.valid()) {
    DYO_ERR("SocketMsgIn() End;");
    return -1;
  }
  char local_sn[kSerialBufferSize] = {};
  if (DYOGetOriginalSerialNumber(local_sn, sizeof local_sn) != 0) {
    DYO_ERR("Failed to get local SN");
    DYO_ERR("SocketMsgIn() End;");
    return -1;
  }

  ChildEndSignal child_ends;
  if (!child_ends.valid())
    DYO_WARN("Cannot watch for ended connection children (%s), looking for them once a second",
             strerror(errno));
  ChildRing ring;
  for (;;) {
    WaitForConnection(listener.get(), child_ends, ring);
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) continue;  // taken back before it was accepted
      DYO_ERR("Failed to accept(): %s", strerror(err));
      if (!IsTransient(err)) break;
      ring.ReapFinished();
      SleepFor(timing::kCommAcceptRetryPause);
      continue;
    }
    char peer_text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, peer_text, sizeof peer_text);
    if (peer.sin_family != AF_INET || !IsClusterLinkAddress(peer.sin_addr)) {
      DYO_ERR("Bad connection ip: %s.", peer_text);
      CloseAccepted(fd);
      continue;
    }

    const pid_t receiver = getpid();
    const pid_t child = fork();
    if (child < 0) {
      const int err = errno;
      DYO_ERR("Failed to fork()");
      CloseAccepted(fd);
      if (!IsTransient(err)) break;
      ring.ReapFinished();
      SleepFor(timing::kCommAcceptRetryPause);
      continue;
    }
    if (child == 0) {
      if (!EndWithParent(receiver)) _exit(1);
      child_ends.Release();
      listener.reset();
      ServeConnection(UniqueFd(fd), local_sn);
      _exit(1);
    }
    const pid_t oldest = ring.Add(child);
    CloseAccepted(fd);
    ring.EndOldestAndReap(oldest);
  }
  DYO_ERR("SocketMsgIn() End;");
  return -1;
}

}  // namespace dyo::comm
