// The file transfer between the nodes on TCP 7302: one file served once by
// one node and fetched by its partner (the passive node's debug archive, the
// recover archive of an upgrade or recovery).
//
// Stream: a 32-byte header holding the file size as decimal text padded with
// NUL bytes, the file's bytes, then a 32-byte HMAC-SHA256 over the header and
// the file, keyed with the link key file's "mac_key". The server listens on
// this node's cluster address only and sends to the partner's cluster address
// only; the receiver writes under a temporary name and renames only after the
// MAC checked, so nobody sees a file that did not arrive whole and genuine.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "messaging/link_key.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace dyo::transfer {

inline constexpr int kFileTransferPort = 7302;
inline constexpr size_t kSizeHeaderSize = 32;
// The largest file accepted (a recover archive holds a system image).
inline constexpr uint64_t kMaxTransferFileSize = 2ULL << 30;

// The two ends of the cluster link in use: this node's address and the
// partner's, both IPv4 text.
struct ClusterEnds {
  std::string local;
  std::string partner;
};

// The partner's cluster address in use (DYO_STATUS_CURRENT_COMM_IP); nullopt
// (logged) when unknown.
std::optional<std::string> PartnerAddress();

// The ends from the status store: the partner is the address the link talks
// to (DYO_STATUS_CURRENT_COMM_IP); this node's is the entry of its own
// cluster address list at the partner's position in the partner's list.
// nullopt (logged) when either is unknown.
std::optional<ClusterEnds> CurrentClusterEnds();

struct ServeOptions {
  int port = kFileTransferPort;
  std::optional<ClusterEnds> ends;     // nullopt: CurrentClusterEnds()
  Duration accept_wait = Duration(0);  // 0: timing::kFileTransferAcceptWait
};

// A listening socket on `ends.local`, ready before the serving child starts,
// so a port in use is reported to the caller. Invalid (logged) on failure.
UniqueFd ListenForPartner(const ClusterEnds& ends, int port = kFileTransferPort);

// Waits (bounded) on `listen_fd` for a connection from `partner`, closing
// any other peer unanswered, and sends `path` on it. True when the whole
// stream went out.
bool ServeFileOnce(int listen_fd, const std::string& partner, const std::string& path,
                   const link::LinkKeys& keys, const ServeOptions& options = {});

// Fetches one file from `address` into `path` (a real path). True when it
// arrived whole with a valid MAC and is in place.
bool ReceiveFile(const std::string& address, const std::string& path, const link::LinkKeys& keys,
                 int port = kFileTransferPort, uint64_t max_size = kMaxTransferFileSize);

// Serves `path` once in a detached child: binds in the caller (a failure is
// returned), forks, and the child serves, runs `completion(sent)` and ends.
// 0 when the child was started, -1 (logged) otherwise.
int ServeFileInDetachedChild(const std::string& path, const std::function<void(bool sent)>& completion,
                             const ServeOptions& options = {});

}  // namespace dyo::transfer

extern "C" {
// Serves the file at `path` (a machine path) once to the partner. 0 or -1.
int DYOSrvToSendFileToRemote(const char* path);
// Fetches one file from the partner at `address` into `path`. 0 or -1.
int DYOClientToReceiveFileFromRemote(const char* address, const char* path);
}
