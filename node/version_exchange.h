// The daemon version exchange between the nodes at boot, both protocol
// generations: the servers that answer the partner's requests and the client
// that asks the partner and, when this node must follow, updates its daemon.
// Datagrams carry the link trailer (messaging/datagram_mac.h).
#pragma once

#include <string>

#include "messaging/link_key.h"
#include "node/version_facts.h"

namespace dyo::version {

enum class Protocol { kV0, kV1 };

struct ServerOptions {
  Protocol protocol = Protocol::kV0;
  int port = 0;      // 0: the protocol's port
  int stop_fd = -1;  // when readable, the server returns (tests)
};

// Answers version requests until the socket fails (or stop_fd). Returns -1
// when the socket cannot be set up, 0 after the loop ended.
int ServeVersionRequests(NodeFacts& facts, const link::LinkKeys& keys, const ServerOptions& options);

struct ClientOptions {
  std::string broadcast = "169.254.255.255";
  int port_v0 = 0, port_v1 = 0;  // 0: the protocols' ports
};

// The client of protocol 0 and, when the partner has the new boot daemon,
// of protocol 1. Results as DYOChkRemoteDaemonVersion / _v1.
int CheckRemoteVersionV0(NodeFacts& facts, const link::LinkKeys& keys, const ClientOptions& options);
int CheckRemoteVersionV1(NodeFacts& facts, const link::LinkKeys& keys, const ClientOptions& options);

// Writes `version` (digits only) as "ha_mgr_daemon_version" into the daemon
// version file. False on refusal or failure.
bool SetLocalDaemonVersion(const std::string& version);

}  // namespace dyo::version
