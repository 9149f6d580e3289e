// The daemon transfer between the nodes on TCP 7304. The server sends its
// installed daemon to a partner of the same chassis; the client fetches it,
// checks it and asks the daemon launcher to restart the manager with it.
//
// Stream after the client's 32-byte enclosure id: DYO_DAEMON_FILE_INFO (16
// bytes: cksum check value and size), `size` bytes of the archive, then a
// 32-byte HMAC-SHA256 over the file information and the archive, keyed with
// the link key file's "mac_key". The receiver verifies the MAC (and the
// check value) before anything is unpacked; the size is capped.
#pragma once

#include <string>

#include "messaging/link_key.h"
#include "node/version_facts.h"

namespace dyo::version {

// The largest archive accepted (the daemon is one static program).
inline constexpr unsigned long long kMaxDaemonArchiveSize = 256ULL << 20;

struct TransferOptions {
  int port = 0;      // 0: DYO_DAEMON_FILE_PORT
  int stop_fd = -1;  // server: returns when readable (tests)
  // server: a socket already bound and listening, used instead of binding
  // one (tests bind before the server runs, so no client finds it absent).
  // The server does not close it.
  int listen_fd = -1;
};

// Serves the daemon file, one connection at a time. -1 when the listening
// socket cannot be set up, 0 when stopped.
int ServeDaemonFile(NodeFacts& facts, const link::LinkKeys& keys, const TransferOptions& options);

// Fetches the partner's archive into `archive` (a real path, created new).
// True when it arrived whole with a valid MAC and check value.
bool ReceiveDaemonArchive(NodeFacts& facts, const link::LinkKeys& keys, const std::string& addr,
                          const std::string& archive, const TransferOptions& options);

// DYOUpdateAndRestartDaemon: receive, unpack, hand to the launcher, wait.
// Always -1 (a restart ends the process before).
int UpdateAndRestartDaemon(NodeFacts& facts, const link::LinkKeys& keys, const std::string& addr,
                           const std::string& version, const TransferOptions& options);

}  // namespace dyo::version
