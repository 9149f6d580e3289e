// The file transfer on TCP 7302: a server that sends one file to the
// partner's cluster address only, and the client that fetches it.
#include "node/file_transfer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "core/sz_list_ptr.h"
#include "daemon/lib/process.h"
#include "messaging/datagram_mac.h"
#include "node/stream_io.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timings.h"

namespace dyo::transfer {
namespace {

using version::BodyResult;
using version::ReadFull;
using version::ReadResult;
using version::WriteFull;

// kAddressSize holds one IPv4 address as text; at most 15 characters plus the NUL fits in 20
// bytes. kAddressListSize holds a comma-separated list of such addresses.
constexpr int kAddressSize = 20;
constexpr int kAddressListSize = 180;

// Reads the key into a zeroed buffer of size bytes and gives nullopt unless DYOGetHAStatus returns
// 1. Forcing the last byte to NUL bounds the string even when the store fills the whole buffer, so
// the result is at most size-1 characters.
std::optional<std::string> StatusText(int node, int key, int size) {
  std::vector<char> buf(static_cast<size_t>(size), '\0');
  if (DYOGetHAStatus(node, key, buf.data(), size) != 1) return std::nullopt;
  buf.back() = '\0';
  return std::string(buf.data());
}

bool ParseAddress(const std::string& text, in_addr* out) {
  // inet_pton returns 1 only for a valid dotted-quad IPv4 address, so names and IPv6 text are
  // rejected. Empty text is rejected first.
  return !text.empty() && inet_pton(AF_INET, text.c_str(), out) == 1;
}

Duration AcceptWait(const ServeOptions& options) {
  // A zero or negative wait selects the default wait.
  return options.accept_wait > Duration(0) ? options.accept_wait : Duration(timing::kFileTransferAcceptWait);
}

// The header: the size as decimal text, NUL-padded to 32 bytes.
std::array<char, kSizeHeaderSize> SizeHeader(uint64_t size) {
  // The array is zero-initialized, so every byte after the digits is NUL padding. A size of 5000
  // gives "5000" followed by 28 NUL bytes. The largest uint64 has 20 digits, which always fits.
  std::array<char, kSizeHeaderSize> header{};
  std::snprintf(header.data(), header.size(), "%" PRIu64, size);
  return header;
}

// The size a header announces: decimal digits only, then NUL padding.
std::optional<uint64_t> ParseSizeHeader(const std::array<char, kSizeHeaderSize>& header) {
  const size_t len = strnlen(header.data(), header.size());
  // A header with no digits, or with no NUL byte anywhere in its 32 bytes, is rejected.
  if (len == 0 || len >= header.size()) return std::nullopt;
  uint64_t size = 0;
  for (size_t i = 0; i < len; ++i) {
    const char c = header[i];
    // Checks before multiplying that size*10+9 cannot wrap past UINT64_MAX. Any character that is
    // not a digit is also rejected, for example "12ab".
    if (c < '0' || c > '9' || size > (UINT64_MAX - 9) / 10) return std::nullopt;
    size = size * 10 + static_cast<uint64_t>(c - '0');
  }
  // Every byte after the first NUL must also be NUL. For example, "5" followed by a 'z' at byte 20
  // is refused.
  for (size_t i = len; i < header.size(); ++i)
    if (header[i] != '\0') return std::nullopt;
  return size;
}

// Accepts, within the wait, the first connection that comes from `partner`.
UniqueFd AcceptPartner(int listen_fd, const in_addr& partner, Duration wait) {
  UniqueFd conn = version::AcceptUntil(listen_fd, &partner, version::DeadlineAfter(wait), "file transfer");
  // errno ETIMEDOUT marks the case where the whole wait passed with no connection from the
  // partner, which gets its own log message.
  if (!conn.valid() && errno == ETIMEDOUT)
    DYO_ERR("Failed to accept(): no connection from the partner in time");
  return conn;
}

bool SendFile(int conn, const std::string& path, const link::LinkKeys& keys) {
  // O_NOFOLLOW refuses a symbolic link as the last path component. The fstat check below then
  // refuses anything that is not a regular file.
  UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) {
    DYO_ERR("Failed to open %s", path.c_str());
    return false;
  }
  struct stat st {};
  if (fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    DYO_ERR("Failed to stat()");
    return false;
  }
  // The size is taken from fstat once. The header announces this size, and exactly this many bytes
  // are sent as the body.
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const auto header = SizeHeader(size);
  if (!WriteFull(conn, header.data(), header.size())) {
    DYO_ERR("Failed to send the pat size to pair");
    return false;
  }
  link::MacStream mac(keys);
  // The header bytes go into the MAC before the body, so a changed size header fails
  // authentication. ReceiveFile feeds the MAC in the same order.
  mac.Update({reinterpret_cast<const uint8_t*>(header.data()), header.size()});
  if (!version::SendMacBody(conn, file.get(), size, mac)) {
    DYO_ERR("Failed to write");
    return false;
  }
  return true;
}

UniqueFd Connect(const std::string& address, int port) {
  UniqueFd fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    DYO_ERR("Failed to open socket");
    return {};
  }
  // The send time-out also bounds the connect.
  if (!version::SetStreamTimeout(fd.get(), timing::kFileTransferIoTimeout, true)) {
    DYO_ERR("Failed to set socket: %s", strerror(errno));
    return {};
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (!ParseAddress(address, &a.sin_addr) ||
      connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    DYO_ERR("Failed to connect remote: %s", strerror(errno));
    return {};
  }
  return fd;
}

// A new file beside `path`, removed again unless kept.
class TempFile {
 public:
  // The temporary file sits beside the target, so the rename in Keep stays within one directory.
  // name_ is set only when mkostemp created the file, so the destructor removes only a file that
  // this object made.
  explicit TempFile(const std::string& path) {
    std::string t = path + ".XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    fd_.reset(mkostemp(buf.data(), O_CLOEXEC));
    if (fd_.valid()) name_ = buf.data();
  }
  ~TempFile() {
    // The temporary file is removed on every path that does not end in a successful Keep, so an
    // existing file at the target stays as it was.
    if (!name_.empty()) unlink(name_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  int fd() const { return fd_.get(); }
  bool Keep(const std::string& path) {
    // The data is flushed to disk and the file is made owner read/write (0600) before the rename,
    // so the final name never shows unflushed content. If any of these steps fails, name_ is kept
    // and the destructor removes the temporary file.
    if (fsync(fd_.get()) != 0 || fchmod(fd_.get(), 0600) != 0) return false;
    fd_.reset();
    if (rename(name_.c_str(), path.c_str()) != 0) return false;
    name_.clear();
    return true;
  }

 private:
  UniqueFd fd_;
  std::string name_;
};

}  // namespace

std::optional<std::string> PartnerAddress() {
  auto partner = StatusText(DYO_NODE_LOCAL, DYO_STATUS_CURRENT_COMM_IP, kAddressSize);
  // An empty address counts as unknown, the same as a failed read.
  if (!partner || partner->empty()) {
    DYO_ERR("Failed to get ip that communicate with remote");
    return std::nullopt;
  }
  return partner;
}

namespace {

// The address this node's routing uses to reach `partner` (no packet is
// sent: a datagram socket is only connected); nullopt when there is none.
std::optional<std::string> RouteSource(const std::string& partner) {
  // The port only fills the address. Connecting a datagram socket sends nothing; it only makes the
  // kernel choose a route, and getsockname then reports that route's source address.
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(kFileTransferPort));
  if (!ParseAddress(partner, &to.sin_addr)) return std::nullopt;
  UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in from{};
  socklen_t size = sizeof from;
  if (!fd.valid() || connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 ||
      getsockname(fd.get(), reinterpret_cast<sockaddr*>(&from), &size) != 0)
    return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &from.sin_addr, text, sizeof text) == nullptr) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::optional<ClusterEnds> CurrentClusterEnds() {
  const auto partner = PartnerAddress();
  if (!partner) return std::nullopt;
  const auto local_list = StatusText(DYO_NODE_LOCAL, DYO_STATUS_HOST_DYO_IP, kAddressListSize);
  const auto remote_list = StatusText(DYO_NODE_REMOTE, DYO_STATUS_HOST_DYO_IP, kAddressListSize);
  std::vector<std::string> locals, remotes;
  if (!local_list || !SplitText(local_list->c_str(), ",", &locals)) {
    DYO_ERR("Failed to get the cluster addresses of both nodes");
    return std::nullopt;
  }
  if (!remote_list || remote_list->empty()) {
    // A partner still in its boot procedure has not sent its status: this
    // node's end is the cluster address its routing reaches the partner from.
    const auto source = RouteSource(*partner);
    // Only a cluster address that equals the route's source is accepted. No route, or a source
    // that is not in the list, gives nullopt.
    for (const std::string& local : locals)
      if (source && local == *source) return ClusterEnds{local, *partner};
    DYO_ERR("Failed to get the cluster addresses of both nodes");
    return std::nullopt;
  }
  if (!SplitText(remote_list->c_str(), ",", &remotes)) {
    DYO_ERR("Failed to get the cluster addresses of both nodes");
    return std::nullopt;
  }
  // The loop stops at the shorter list, so lists of different lengths are never indexed past their
  // end. An empty local entry is skipped.
  for (size_t i = 0; i < remotes.size() && i < locals.size(); ++i)
    if (remotes[i] == *partner && !locals[i].empty()) return ClusterEnds{locals[i], *partner};
  DYO_ERR("No local cluster address pairs with the partner's %s", partner->c_str());
  return std::nullopt;
}

UniqueFd ListenForPartner(const ClusterEnds& ends, int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  in_addr partner{};
  // The partner address is parsed only to check it. The socket binds ends.local only, so it cannot
  // be reached on this node's other addresses.
  if (!ParseAddress(ends.local, &a.sin_addr) || !ParseAddress(ends.partner, &partner)) {
    DYO_ERR("Error parameter");
    return {};
  }
  return version::ListenOne(a);
}

bool ServeFileOnce(int listen_fd, const std::string& partner, const std::string& path,
                   const link::LinkKeys& keys, const ServeOptions& options) {
  in_addr peer{};
  if (!ParseAddress(partner, &peer)) {
    DYO_ERR("Error parameter");
    return false;
  }
  UniqueFd conn = AcceptPartner(listen_fd, peer, AcceptWait(options));
  if (!conn.valid()) return false;
  // The time-out on the accepted connection bounds each send, so a partner that stops reading
  // cannot hold the server forever.
  if (!version::SetStreamTimeout(conn.get(), timing::kFileTransferIoTimeout, true)) {
    DYO_ERR("Failed to set socket: %s", strerror(errno));
    return false;
  }
  return SendFile(conn.get(), path, keys);
}

bool ReceiveFile(const std::string& address, const std::string& path, const link::LinkKeys& keys, int port,
                 uint64_t max_size) {
  // The steps run in this order: connect, create the temporary file, read the header, check it,
  // check the size cap, then read the body. The size cap is checked before any body byte is read.
  // Every early return leaves the temporary file to its destructor.
  UniqueFd conn = Connect(address, port);
  if (!conn.valid()) return false;
  TempFile out(path);
  if (out.fd() < 0) {
    DYO_ERR("Failed to open %s", path.c_str());
    return false;
  }
  std::array<char, kSizeHeaderSize> header{};
  const ReadResult r = ReadFull(conn.get(), header.data(), header.size());
  if (r != ReadResult::kOk) {
    // The log shows 0 when the peer closed before all 32 header bytes arrived, and -1 for any
    // other read error.
    DYO_ERR("Failed to receive the pat size from pair, return value: %d", r == ReadResult::kEnd ? 0 : -1);
    return false;
  }
  const auto size = ParseSizeHeader(header);
  if (!size) {
    DYO_ERR("Failed to sscanf()");
    return false;
  }
  if (*size > max_size) {
    DYO_ERR("Announced file size %" PRIu64 " is above %" PRIu64 ", refused", *size, max_size);
    return false;
  }
  link::MacStream mac(keys);
  mac.Update({reinterpret_cast<const uint8_t*>(header.data()), header.size()});
  // The file is moved into place only after the body has been received into the temporary file and
  // the result has been accepted.
  if (!version::BodyAccepted(version::ReceiveMacBody(conn.get(), out.fd(), *size, mac), "file")) return false;
  if (!out.Keep(path)) {
    DYO_ERR("Failed to put the received file at %s", path.c_str());
    return false;
  }
  return true;
}

// The cluster ends, the keys and the listening socket are all prepared in the caller, so a port
// that is already in use returns -1 before any child exists. The parent returns 0 at once. The
// child serves once, closes the listening socket so the port is freed, runs the completion step,
// and ends with _exit. _exit ends it without running the caller's exit handlers.
int ServeFileInDetachedChild(const std::string& path, const std::function<void(bool sent)>& completion,
                             const ServeOptions& options) {
  // A given options.ends is used in place of the status store lookup.
  const auto ends = options.ends ? options.ends : CurrentClusterEnds();
  if (!ends) return -1;
  const auto keys = link::NodeLinkKeys();
  if (!keys) {
    DYO_ERR("Failed to load the link keys");
    return -1;
  }
  UniqueFd listening = ListenForPartner(*ends, options.port);
  if (!listening.valid()) return -1;
  const pid_t pid = DYOProcForkDetached("file server");
  if (pid < 0) {
    DYO_ERR("Failed to fork()");
    return -1;
  }
  if (pid > 0) return 0;
  const bool sent = ServeFileOnce(listening.get(), ends->partner, path, *keys, options);
  listening.reset();
  if (!sent) DYO_ERR("Failed to send file(%s) to remote", path.c_str());
  if (completion) completion(sent);
  _exit(sent ? 0 : 1);
}

}  // namespace dyo::transfer

// Serves in the calling process, on the default port with the default wait. It blocks until the
// partner has been served or the wait runs out. path goes through dyo::RootPath before the file is
// opened.
extern "C" int DYOSrvToSendFileToRemote(const char* path) {
  if (path == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  const auto ends = dyo::transfer::CurrentClusterEnds();
  const auto keys = dyo::link::NodeLinkKeys();
  if (!ends || !keys) return -1;
  dyo::UniqueFd listening = dyo::transfer::ListenForPartner(*ends);
  if (!listening.valid()) return -1;
  return dyo::transfer::ServeFileOnce(listening.get(), ends->partner, dyo::RootPath(path), *keys) ? 0 : -1;
}

// The address is used as given. path goes through dyo::RootPath, and the default port and size cap
// kMaxTransferFileSize apply.
extern "C" int DYOClientToReceiveFileFromRemote(const char* address, const char* path) {
  if (address == nullptr || path == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  const auto keys = dyo::link::NodeLinkKeys();
  if (!keys) return -1;
  return dyo::transfer::ReceiveFile(address, dyo::RootPath(path), *keys) ? 0 : -1;
}
