// The client of the daemon version exchange: broadcasts this node's version,
// reads the partner's answers, and aligns the versions (by taking the
// partner's daemon when this node must follow).
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "node/datagram_token.h"
#include "node/version_exchange.h"
#include "node/version_packet_check.h"
#include "node/version_socket.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace dyo::version {
namespace {

// Each attempt sends one fresh request, then reads answers until a receive times out. When no
// answer decides within these rounds, the client returns 1.
constexpr int kAttempts = 3;

// A local version in this range is adopted from the partner rather than compared, for example
// 1000001 in the tests.
bool IsPlaceholder(int v) { return v >= DYO_VERSION_PLACEHOLDER_MIN && v <= DYO_VERSION_PLACEHOLDER_MAX; }

// The scaled count is taken as seconds; the +1 keeps the value at least 1 ms after truncation,
// e.g. 0.0004 s gives 0 + 1 = 1 ms.
int TimeoutMs() { return static_cast<int>(Scaled(timing::kVersionReceiveTimeout).count() * 1000) + 1; }

// What one answer decides.
enum class Step { kGoOn, kDone };

// State shared by the build and decide callbacks across all attempts. RunClient sets serial and
// active before the first build. sent collects the token of every request, so an echoed answer to
// an earlier attempt still matches.
struct Frame {
  NodeFacts& facts;
  const link::LinkKeys& keys;
  std::string serial;
  bool active = false;
  dgram::RecentTokens sent;  // the tokens of this check's requests
};

// Each call draws a new token and remembers it, so no two attempts carry the same token. The
// enclosure id and links are read again for every request; a failed read stops the check before
// sending.
template <typename Packet>
bool FillRequest(Frame& f, Packet* p) {
  const auto enc = f.facts.EnclosureId();
  if (!enc) {
    DYO_ERR("Failed to get enclosure id");
    return false;
  }
  const auto links = f.facts.HostLinks();
  if (!links) {
    DYO_ERR("Failed to get host if and IP");
    return false;
  }
  p->isActive = f.active ? 1 : 0;
  SetText(p->sn, f.serial);
  SetText(p->enclosureId, *enc);
  const std::string token = dgram::NextToken();
  SetText(p->token, token);
  f.sent.Remember(token);
  SetText(p->dyoIfnames, links->dyo_ifnames);
  SetText(p->dyoIPs, links->dyo_ips);
  SetText(p->hostIPs, links->host_ips);
  return true;
}

// The overloads pick the sealing by packet type, so RunClient needs no protocol switch.
std::vector<uint8_t> SealFor(const link::LinkKeys& k, const DYO_VERSION_PACKET_V0& p) { return SealV0(k, p); }
std::vector<uint8_t> SealFor(const link::LinkKeys& k, const DYO_VERSION_PACKET_V1& p) { return SealV1(k, p); }

// The shared frame of both clients: attempts, sending, receiving. `build`
// fills a request (false: -1); `open` opens an answer; `decide` acts on an
// answer from the partner and sets the result when it ends the check.
template <typename Packet, typename Build, typename OpenFn, typename Decide>
int RunClient(Frame& f, int port, const std::string& broadcast, Build build, OpenFn open, Decide decide) {
  // Port 0 binds an ephemeral port, and the partner's answers come back to it.
  UniqueFd fd = OpenUdp(0);
  if (!fd.valid()) return -1;
  // An empty serial counts as a failure, because the serial is what tells this node's own
  // datagrams from the partner's answers.
  const auto sn = f.facts.Serial();
  if (!sn || sn->empty()) {
    DYO_ERR("Failed to get serial");
    return -1;
  }
  f.serial = *sn;
  f.active = f.facts.LocalActive();
  // The first round goes to the broadcast address. After any answer that opens and passes the
  // token check, later rounds go to that sender, even if the answer was then skipped for serial or
  // chassis.
  std::string target = broadcast;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Packet req{};
    if (!build(&req)) return -1;
    // A failed send returns 0, which callers tell apart from -1.
    if (!SendTo(fd.get(), SealFor(f.keys, req), target, static_cast<uint16_t>(port))) {
      DYO_ERR("Failed to broadcast: %s", strerror(errno));
      return 0;
    }
    for (;;) {
      Datagram d;
      // Any status other than kOk, including the timeout, ends this round and starts the next
      // attempt.
      if (ReceiveDatagram(fd.get(), -1, TimeoutMs(), &d) != RecvStatus::kOk) break;
      const auto ans = open(f.keys, d.bytes);
      if (!ans) continue;  // no valid trailer: not from the partner
      // A server that sends the request's token back answers one of ours or
      // this is a captured answer sent again. (Servers of older
      // generations do not, and cannot be told from a replay.)
      if (ans->reserved[0] == DYO_VERSION_ECHO_MARK && !f.sent.Seen(ans->token)) {
        DYO_WARN("Dropped a version answer to no request of this check");
        continue;
      }
      target = d.from_text;
      DYO_NOTICE("Another enclosure id gotten from check daemon version client is '%s'", ans->enclosureId);
      const auto enc = f.facts.EnclosureId();
      // Answers carrying this node's serial, or coming from another chassis, are skipped, as is
      // any answer when the local enclosure id cannot be read.
      if (f.serial == ans->sn || !enc || *enc != ans->enclosureId) continue;
      if (d.from_text.empty()) {
        DYO_ERR("Remote IP is empty");
        return -1;
      }
      const LinkLists partner{ans->dyoIfnames, ans->dyoIPs, ans->hostIPs};
      const std::string addr = f.facts.AddressToUse(partner, d.from_text);
      // A failed route is only logged; the decision still goes ahead.
      if (!f.facts.SetRouting(partner)) DYO_ERR("Failed to set route");
      int result = 0;
      // kGoOn goes back to reading answers within the same round.
      if (decide(*ans, addr, &result) == Step::kDone) return result;
      DYO_NOTICE("Remote need update daemon, back to wait remote broadcast response");
    }
  }
  return 1;
}

void StartUpdate(NodeFacts& facts) {
  facts.Console("Start to update and restart local daemon");
  DYO_NOTICE("Start to update and restart local daemon");
}

}  // namespace

int CheckRemoteVersionV1(NodeFacts& facts, const link::LinkKeys& keys, const ClientOptions& o) {
  Frame f{facts, keys, {}, false, {}};
  auto build = [&](DYO_VERSION_PACKET_V1* p) {
    if (!FillRequest(f, p)) return false;
    // The local version is read for every request; a value of 0 or less ends the check with -1
    // before anything is sent.
    const int l = facts.DaemonVersion();
    if (l <= 0) {
      DYO_ERR("Failed to get local ha mgr daemon version");
      return false;
    }
    p->bootDaemonVersion = DYO_BOOT_DAEMON_VERSION;
    p->constantOne = 1;
    SetText(p->version, std::to_string(l));
    return true;
  };
  auto decide = [&](const DYO_VERSION_PACKET_V1& ans, const std::string& addr, int* result) {
    *result = -1;
    // A partner on another boot daemon generation is ignored, and reading goes on.
    if (ans.bootDaemonVersion != DYO_BOOT_DAEMON_VERSION) {
      DYO_ERR("Error: remote's boot daemon version (%d) is not %d", static_cast<int>(ans.bootDaemonVersion),
              DYO_BOOT_DAEMON_VERSION);
      return Step::kGoOn;
    }
    // The text must be digits within the field's width; "4a", "-1" and overlong numbers are
    // dropped.
    const auto remote = ParseVersionText(ans.version, sizeof ans.version);
    if (!remote) {
      DYO_ERR("Remote daemon version is not a number, dropped");
      return Step::kGoOn;
    }
    const int r = *remote, l = facts.DaemonVersion();
    if (l <= 0) {
      DYO_ERR("Failed to get local ha mgr daemon version");
      return Step::kDone;
    }
    // Example: local 1000001 and remote "42" write "42" into the version file and return 2 without
    // any transfer.
    if (IsPlaceholder(l)) {
      DYO_NOTICE("Set local daemon version from %d to %s (remote's daemon version)", l, ans.version);
      if (!SetLocalDaemonVersion(ans.version)) {
        DYO_ERR("Failed to set ha mgr daemon version to %s", ans.version);
        return Step::kDone;
      }
      *result = 2;
      return Step::kDone;
    }
    if (l == r) {
      DYO_NOTICE("Remote daemon version is the same as local's ('%d')", l);
      *result = 2;
      return Step::kDone;
    }
    DYO_NOTICE("local daemon version is the '%d', remote is '%d'", l, r);
    // This node follows when the partner is active, or when it is older and not active itself. For
    // local 42 and remote 50, both inactive, it updates. For local 50 and remote 42 it goes on and
    // ends with 1, leaving the partner's server to follow.
    if (ans.isActive != 0 || (l < r && !f.active)) {
      StartUpdate(facts);
      // UpdateDaemonNew is handed the partner's boot daemon version along with its version text.
      if (facts.UpdateDaemonNew(addr, ans.version, static_cast<int>(ans.bootDaemonVersion)) != 0) {
        DYO_ERR("Failed to update daemon file");
        return Step::kDone;
      }
      *result = 2;
      return Step::kDone;
    }
    return Step::kGoOn;
  };
  // A port of 0 or below falls back to the protocol's default port.
  const int port = o.port_v1 > 0 ? o.port_v1 : DYO_VERSION_PORT_V1;
  return RunClient<DYO_VERSION_PACKET_V1>(f, port, o.broadcast, build, OpenV1, decide);
}

int CheckRemoteVersionV0(NodeFacts& facts, const link::LinkKeys& keys, const ClientOptions& o) {
  Frame f{facts, keys, {}, false, {}};
  bool switch_to_v1 = false;
  auto build = [&](DYO_VERSION_PACKET_V0* p) {
    if (!FillRequest(f, p)) return false;
    // Protocol 0 announces a fixed value, not the installed daemon's version.
    SetText(p->version, std::to_string(DYO_VERSION_V0_ANNOUNCED));
    return true;
  };
  auto decide = [&](const DYO_VERSION_PACKET_V0& ans, const std::string& addr, int* result) {
    *result = -1;
    const auto remote = ParseVersionText(ans.version, sizeof ans.version);
    if (!remote) {
      DYO_ERR("Remote daemon version is not a number, dropped");
      return Step::kGoOn;
    }
    const int r = *remote;
    // Hearing the same announced value ends the V0 run; its result is discarded and the check
    // reruns as V1.
    if (r == DYO_VERSION_V0_ANNOUNCED) {
      DYO_NOTICE("Remote daemon version is the same as local's ('%d')", r);
      DYO_NOTICE("Switch boot daemon to version %d and re-send broadcast again", DYO_BOOT_DAEMON_VERSION);
      switch_to_v1 = true;
      return Step::kDone;
    }
    DYO_NOTICE("local daemon version is the '%d', remote is '%d'", DYO_VERSION_V0_ANNOUNCED, r);
    // The same follow rule as V1, with the announced value standing in for the local version.
    if (ans.isActive != 0 || (r > DYO_VERSION_V0_ANNOUNCED && !f.active)) {
      StartUpdate(facts);
      if (facts.UpdateDaemon(addr, ans.version) != 0) {
        DYO_ERR("Failed to update daemon file");
        return Step::kDone;
      }
      *result = 2;
      return Step::kDone;
    }
    return Step::kGoOn;
  };
  const int port = o.port_v0 > 0 ? o.port_v0 : DYO_VERSION_PORT_V0;
  const int rc = RunClient<DYO_VERSION_PACKET_V0>(f, port, o.broadcast, build, OpenV0, decide);
  if (!switch_to_v1) return rc;
  // The V1 run uses a new frame, socket and token set.
  return CheckRemoteVersionV1(facts, keys, o);
}

}  // namespace dyo::version
