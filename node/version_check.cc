// C entry points of the daemon version exchange and transfer: thin adapters
// over node/version_exchange.h and node/daemon_transfer.h with this node's
// facts and link keys.
#include "node/version_check.h"

#include <cstdio>

#include "messaging/link_key.h"
#include "node/daemon_transfer.h"
#include "node/version_exchange.h"
#include "platform/log.h"

namespace {

using dyo::version::NodeVersionFacts;

// The link keys; nothing is sent or accepted without them.
const dyo::link::LinkKeys* Keys() {
  // The keys are kept in a function-local static once NodeLinkKeys() yields them, so later calls
  // reuse them; while it yields nothing, every call retries and logs again, and callers get null.
  static std::optional<dyo::link::LinkKeys> keys;
  if (!keys) keys = dyo::link::NodeLinkKeys();
  if (!keys) DYO_ERR("No usable link keys, the daemon version exchange is off");
  return keys ? &*keys : nullptr;
}

// Without keys no server starts and the entry point returns at once. The default options (port 0,
// stop_fd -1) mean the protocol's own port and a loop that ends only when the socket fails.
void Serve(dyo::version::Protocol protocol) {
  const auto* keys = Keys();
  if (keys == nullptr) return;
  dyo::version::ServerOptions o;
  o.protocol = protocol;
  dyo::version::ServeVersionRequests(NodeVersionFacts(), *keys, o);
}

}  // namespace

extern "C" void DYOSrvToResRemoteDaemonVersionChk(void) { Serve(dyo::version::Protocol::kV0); }
extern "C" void DYOSrvToResRemoteDaemonVersionChk_v1(void) { Serve(dyo::version::Protocol::kV1); }

extern "C" int DYOBootSrvToSendDaemonToRemote(void) {
  const auto* keys = Keys();
  if (keys == nullptr) {
    DYO_ERR("DYOBootSrvToSendDaemonToRemote() exit!!!!!!");
    return -1;
  }
  // Empty braces are the transfer's default options.
  return dyo::version::ServeDaemonFile(NodeVersionFacts(), *keys, {});
}

extern "C" int DYOChkRemoteDaemonVersion(void) {
  const auto* keys = Keys();
  return keys == nullptr ? -1 : dyo::version::CheckRemoteVersionV0(NodeVersionFacts(), *keys, {});
}

extern "C" int DYOChkRemoteDaemonVersion_v1(void) {
  const auto* keys = Keys();
  return keys == nullptr ? -1 : dyo::version::CheckRemoteVersionV1(NodeVersionFacts(), *keys, {});
}

// Null arguments are refused before the keys are read, so a bad call never reaches the transfer.
extern "C" int DYOUpdateAndRestartDaemon(const char* partnerAddr, const char* version) {
  if (partnerAddr == nullptr || version == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  const auto* keys = Keys();
  if (keys == nullptr) return -1;
  return dyo::version::UpdateAndRestartDaemon(NodeVersionFacts(), *keys, partnerAddr, version, {});
}

// Unlike DYOUpdateAndRestartDaemon, null strings become empty ones instead of being refused, and
// no keys are checked here.
extern "C" int DYOUpdateAndRestartDaemonNew(const char* partnerAddr, const char* version,
                                            int bootDaemonVersion) {
  return NodeVersionFacts().UpdateDaemonNew(partnerAddr != nullptr ? partnerAddr : "",
                                            version != nullptr ? version : "", bootDaemonVersion);
}
