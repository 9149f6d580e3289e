// The daemon file server (TCP 7304): sends this node's installed daemon, as
// an authenticated archive, to a partner in the same chassis.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "messaging/datagram_mac.h"
#include "node/daemon_archive.h"
#include "node/daemon_transfer.h"
#include "node/stream_io.h"
#include "node/version_packet.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timings.h"
#include "platform/unique_fd.h"
#include "updater/bootpart/cksum.h"

namespace dyo::version {
namespace {

constexpr char kInstalledDaemon[] = "/usr/kivo/kivodyo/bin/kivo_dyo_daemon_static";
constexpr char kSendArchive[] = "/tmp/dyo/dyo_daemon_file.tgz";

// Sends the archive of this node's daemon on `conn`.
void SendArchive(const link::LinkKeys& keys, int conn) {
  const std::string archive = RootPath(kSendArchive);
  unlink(archive.c_str());
  if (!PackDaemonArchive(RootPath(kInstalledDaemon), archive)) {
    DYO_ERR("Failed to prepare daemon file");
    return;
  }
  uint32_t crc = 0;
  uint64_t size = 0;
  if (!bootpart::CksumFile(archive, &crc, &size)) {
    DYO_ERR("Failed to do '/usr/bin/cksum %s'", kSendArchive);
    unlink(archive.c_str());
    return;
  }
  DYO_DAEMON_FILE_INFO info{crc, size};
  UniqueFd file(open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) {
    DYO_ERR("Failed to open %s", kSendArchive);
    unlink(archive.c_str());
    return;
  }
  // The archive is sent in chunks read from the file, and the MAC over the
  // file information and the archive is built from the same chunks. Every
  // write is a send without SIGPIPE: a partner that hangs up mid-transfer
  // fails this connection only, never the server.
  if (!WriteFull(conn, &info, sizeof info)) {
    DYO_ERR("Failed to send the file information to remote");
    unlink(archive.c_str());
    return;
  }
  link::MacStream mac(keys);
  mac.Update({reinterpret_cast<const uint8_t*>(&info), sizeof info});
  if (!SendMacBody(conn, file.get(), size, mac)) {
    DYO_ERR("Failed to write");
    unlink(archive.c_str());
    return;
  }
  if (unlink(archive.c_str()) != 0) DYO_ERR("Failed to remove file: %s", kSendArchive);
}

void ServeOne(NodeFacts& facts, const link::LinkKeys& keys, int conn) {
  if (!SetDaemonFileReceiveTimeout(conn)) {
    DYO_ERR("Failed to set socket: %s", strerror(errno));
    return;
  }
  char remote_id[32] = {};
  if (ReadFull(conn, remote_id, sizeof remote_id) != ReadResult::kOk) {
    DYO_ERR("Failed to receive the file information from remote");
    return;
  }
  remote_id[sizeof remote_id - 1] = '\0';
  const auto enc = facts.EnclosureId();
  if (!enc) {
    DYO_ERR("Failed to get enclosure id");
    return;
  }
  if (*enc != remote_id) {
    DYO_ERR("The received enclosure ID is different from mine");
    return;
  }
  SendArchive(keys, conn);
}

// Binds and listens on the daemon file port.
UniqueFd ListenDaemonFilePort(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port > 0 ? port : DYO_DAEMON_FILE_PORT));
  return ListenOne(a);
}

}  // namespace

int ServeDaemonFile(NodeFacts& facts, const link::LinkKeys& keys, const TransferOptions& options) {
  UniqueFd own;
  if (options.listen_fd < 0) {
    own = ListenDaemonFilePort(options.port);
    if (!own.valid()) {
      DYO_ERR("DYOBootSrvToSendDaemonToRemote() exit!!!!!!");
      return -1;
    }
  }
  const int listen_fd = options.listen_fd >= 0 ? options.listen_fd : own.get();
  for (;;) {
    pollfd p[2] = {{listen_fd, POLLIN, 0}, {options.stop_fd, POLLIN, 0}};
    if (poll(p, options.stop_fd >= 0 ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      DYO_ERR("Failed to accept(): %s", strerror(errno));
      // A lasting failure is retried after a pause, not in a tight loop.
      SleepFor(timing::kRetryInterval);
      continue;
    }
    if (options.stop_fd >= 0 && (p[1].revents & (POLLIN | POLLHUP))) return 0;
    UniqueFd conn(accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn.valid()) {
      const int err = errno;
      DYO_ERR("Failed to accept(): %s", strerror(err));
      // Out of descriptors or a broken listening socket: pause before the
      // next try instead of spinning on the same error.
      if (err != EINTR && err != ECONNABORTED && err != EAGAIN) SleepFor(timing::kRetryInterval);
      continue;
    }
    ServeOne(facts, keys, conn.get());
  }
}

}  // namespace dyo::version
