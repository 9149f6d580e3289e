// The receiving side of the daemon transfer: fetch the partner's archive,
// verify its MAC and check value, unpack the two copies into a fresh private
// directory, hand the daemon to the launcher and wait for the restart.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_lock.h"
#include "core/kv_file.h"
#include "messaging/datagram_mac.h"
#include "node/daemon_archive.h"
#include "node/daemon_transfer.h"
#include "node/stream_io.h"
#include "node/version_packet.h"
#include "node/version_packet_check.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/private_dir.h"
#include "platform/timings.h"
#include "platform/unique_fd.h"
#include "updater/bootpart/cksum.h"

namespace dyo::version {
namespace {

namespace fs = std::filesystem;

// The XXXXXX tail follows the mkdtemp template convention, so each update gets its own directory
// name under /tmp/dyo. Because it sits in /tmp/dyo like kReadyDaemon, the rename from the unpacked
// copy stays within one directory tree.
constexpr char kWorkDirTemplate[] = "/tmp/dyo/.dyo_daemon_recv.XXXXXX";
// The launcher's pickup path for the new daemon. It is filled by a rename from the unpacked
// manager copy, and UpdateAndRestartDaemon removes it again on every path out.
constexpr char kReadyDaemon[] = "/tmp/dyo/kivo_dyo_daemon_static";
// A key-value file. Writing the version into it is the request to restart, so it is written only
// after the daemon is already at kReadyDaemon.
constexpr char kRestartRequest[] = "/tmp/dyo/restart_ha_mgr_daemon";

// Holds one of the file locks taken without waiting.
class LockHold {
 public:
  // The second argument of DYOFileLock is 0 (no waiting). On failure the handle is set back to
  // null, so held() reports false and the destructor unlocks nothing.
  explicit LockHold(int type) {
    if (DYOFileLock(type, 0, &handle_) != 0) handle_ = nullptr;
  }
  ~LockHold() {
    if (handle_ != nullptr) DYOFileUnlock(&handle_);
  }
  // Copying is forbidden because two copies would unlock the same handle twice.
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;
  bool held() const { return handle_ != nullptr; }

 private:
  FILE* handle_ = nullptr;
};

// inet_pton accepts only a dotted IPv4 address, so a host name fails before connect is called. On
// every failure an empty UniqueFd comes back, which closes the socket. The receive timeout is
// applied before any read happens on the connection.
UniqueFd Connect(const std::string& addr, int port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    DYO_ERR("Failed to open socket");
    return {};
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (inet_pton(AF_INET, addr.c_str(), &a.sin_addr) != 1 ||
      connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    DYO_ERR("Failed to connect remote: %s", strerror(errno));
    return {};
  }
  if (!SetDaemonFileReceiveTimeout(fd.get())) {
    DYO_ERR("Failed to set socket: %s", strerror(errno));
    return {};
  }
  return fd;
}

// A missing file is not an error, so this can run whether or not the earlier steps ever created
// the file.
void RemoveIfThere(const std::string& abs) {
  const std::string path = RootPath(abs);
  if (unlink(path.c_str()) != 0 && errno != ENOENT) DYO_ERR("Failed to remove file: %s", abs.c_str());
}

}  // namespace

// The steps run in this order: take the lock, connect, send the 32-byte enclosure id, create the
// output, read the 16-byte header, check the size, read the body under the MAC, then compare the
// cksum. A false result can leave a partial file at `archive`.
bool ReceiveDaemonArchive(NodeFacts& facts, const link::LinkKeys& keys, const std::string& addr,
                          const std::string& archive, const TransferOptions& options) {
  LockHold lock(DYO_LOCK_BOOT_RECEIVE_DAEMON_FILE);
  if (!lock.held()) {
    DYO_ERR("Failed to get file lock");
    return false;
  }
  UniqueFd conn = Connect(addr, options.port > 0 ? options.port : DYO_DAEMON_FILE_PORT);
  if (!conn.valid()) return false;
  const auto enc = facts.EnclosureId();
  if (!enc) {
    DYO_ERR("Failed to get enclosure id");
    return false;
  }
  // The unused bytes stay zero, so the server, which forces the last byte to NUL and compares the
  // text, sees exactly the enclosure id.
  char id[32] = {};
  SetText(id, *enc);
  if (!WriteFull(conn.get(), id, sizeof id)) {
    DYO_ERR("Failed to send the file information to remote");
    return false;
  }
  // O_EXCL makes an existing file fail the call, and O_NOFOLLOW refuses a symlink. This is why the
  // tests unlink the destination before each receive.
  UniqueFd out(open(archive.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!out.valid()) {
    DYO_ERR("Failed to open %s", archive.c_str());
    return false;
  }
  DYO_DAEMON_FILE_INFO info{};
  if (ReadFull(conn.get(), &info, sizeof info) != ReadResult::kOk) {
    DYO_ERR("Failed to receive the file information from remote: %s, return value: %zd", strerror(errno),
            static_cast<ssize_t>(-1));
    return false;
  }
  // The size is checked before any body byte is read. For example, a size of kMaxDaemonArchiveSize
  // + 1 (256 MiB + 1) is refused here, and so is 0.
  if (info.size == 0 || info.size > kMaxDaemonArchiveSize) {
    DYO_ERR("Announced daemon file size %llu is out of range, refused",
            static_cast<unsigned long long>(info.size));
    return false;
  }
  // The MAC is fed the header bytes first, in the same order the server uses. A forged size or
  // check value therefore fails authentication along with the body.
  link::MacStream mac(keys);
  mac.Update({reinterpret_cast<const uint8_t*>(&info), sizeof info});
  if (!BodyAccepted(ReceiveMacBody(conn.get(), out.get(), info.size, mac), "daemon file")) return false;
  // The descriptor is closed before CksumFile opens the archive again by its path.
  out.reset();
  uint32_t crc = 0;
  uint64_t size = 0;
  if (!bootpart::CksumFile(archive, &crc, &size)) {
    DYO_ERR("Failed to do '/usr/bin/cksum %s'", archive.c_str());
    return false;
  }
  // Both the cksum value and the counted length must equal the values announced in the header that
  // passed the MAC.
  if (crc != info.checksum || size != info.size) {
    DYO_ERR("Received file checksum error");
    return false;
  }
  return true;
}

// On success this sleeps for kOutsideAgentWait while the launcher restarts the process. Getting
// past the wait means the restart never happened, so every path returns -1.
int UpdateAndRestartDaemon(NodeFacts& facts, const link::LinkKeys& keys, const std::string& addr,
                           const std::string& version, const TransferOptions& options) {
  if (addr.empty() || version.empty()) {
    DYO_ERR("Error parameter");
    return -1;
  }
  // The length passed includes the terminating NUL.
  if (!ParseVersionText(version.c_str(), version.size() + 1)) {
    DYO_ERR("Daemon version '%s' is not a number, refused", version.c_str());
    return -1;
  }
  LockHold lock(DYO_LOCK_BOOT_UPDATE_DAEMON_FILE);
  if (!lock.held()) {
    DYO_ERR("Failed to get file lock");
    return -1;
  }
  {
    // Everything received (the archive and the unpacked directory) lives inside this scope's work
    // directory. The test expects none of it to remain afterwards.
    PrivateDir work(RootPath(kWorkDirTemplate));
    if (!work.ok()) {
      DYO_ERR("Failed to make a private directory for the daemon file");
      return -1;
    }
    const std::string archive = work.path() + "/dyo_daemon_file.tgz";
    const std::string unpacked = work.path() + "/unpacked";
    if (!ReceiveDaemonArchive(facts, keys, addr, archive, options)) {
      DYO_ERR("Failed to receive daemon file from remote");
    } else if (UnpackDaemonArchive(archive, unpacked, kMaxDaemonArchiveSize)) {
      const std::string ready = RootPath(kReadyDaemon);
      const std::string from = unpacked + "/" + kMgrCopyName;
      // The result is ignored: if no earlier daemon is waiting, there is nothing to unlink.
      unlink(ready.c_str());
      if (rename(from.c_str(), ready.c_str()) != 0) {
        DYO_ERR("Failed to rename from %s to %s", from.c_str(), kReadyDaemon);
      } else if (KLIBCFileSetKeyValue(RootPath(kRestartRequest).c_str(), "ha_mgr_daemon_version",
                                      version.c_str(), "%s=\"%s\"\n") < 0) {
        DYO_ERR("Failed to set version(%s) to '%s'", version.c_str(), kRestartRequest);
      } else {
        DYO_NOTICE("Wait to restart ha mgr");
        SleepFor(timing::kOutsideAgentWait);
        DYO_ERR("Wait timeout!!!!!!!!");
      }
    }
  }
  // This runs after the wait too, so the ready daemon never lingers whether the handoff failed or
  // timed out.
  RemoveIfThere(kReadyDaemon);
  return -1;
}

}  // namespace dyo::version
