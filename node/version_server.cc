// The servers of the daemon version exchange (protocol 0 on UDP 7303,
// protocol 1 on UDP 7305): they answer the partner's request with this node's
// facts and, when this node must follow the partner, update its daemon.
#include <unistd.h>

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

// A protocol-0 partner version in this range makes the node request a reboot before it follows the
// partner.
constexpr int kRebootFixMin = 739300, kRebootFixMax = 739399;

bool IsPlaceholder(int v) { return v >= DYO_VERSION_PLACEHOLDER_MIN && v <= DYO_VERSION_PLACEHOLDER_MAX; }

// One instance serves one protocol on one socket. Run reads the serial once, then opens each
// datagram, passes it through Common, and lets HandleV0 or HandleV1 answer or act. Across requests
// it keeps the enclosure id, the last token, the request window and whether this node has been
// seen active.
class Server {
 public:
  Server(NodeFacts& facts, const link::LinkKeys& keys, const ServerOptions& o)
      : facts_(facts), keys_(keys), o_(o) {}

  int Run() {
    const int port = o_.port > 0 ? o_.port : (v1() ? DYO_VERSION_PORT_V1 : DYO_VERSION_PORT_V0);
    UniqueFd fd = OpenUdp(port);
    if (!fd.valid()) return -1;
    const auto sn = facts_.Serial();
    // A missing or empty serial ends the server before any request is read, because Common drops
    // every request that carries this node's serial.
    if (!sn || sn->empty()) {
      DYO_ERR("Failed to get serial");
      return -1;
    }
    serial_ = *sn;
    for (;;) {
      Datagram d;
      const RecvStatus st = ReceiveDatagram(fd.get(), o_.stop_fd, -1, &d);
      // A readable stop descriptor ends the loop. A receive error ends it too, and Run still
      // returns 0 after the exit notice.
      if (st == RecvStatus::kStopped) break;
      if (st != RecvStatus::kOk) {
        DYO_ERR("Failed to receive data");
        break;
      }
      if (v1())
        HandleV1(fd.get(), d);
      else
        HandleV0(fd.get(), d);
    }
    fd.reset();
    if (v1())
      DYO_NOTICE("DYOSrvToResRemoteDaemonVersionChk_v1() exit");
    else
      DYO_NOTICE("DYOSrvToResRemoteDaemonVersionChk() exit");
    return 0;
  }

 private:
  bool v1() const { return o_.protocol == Protocol::kV1; }

  // The checks both protocols share. The partner's address to answer and to
  // fetch from, or nothing when the request is dropped.
  template <typename Packet>
  std::optional<std::string> Common(const Packet& req, const Datagram& d) {
    const auto enc = facts_.EnclosureId();
    if (!enc) {
      DYO_ERR("Failed to get enclosure id");
      return std::nullopt;
    }
    if (*enc != enclosure_id_) {
      enclosure_id_ = *enc;
      DYO_NOTICE("Local enclosure id is '%s'", enclosure_id_.c_str());
    }
    // Requests carrying this node's serial or another enclosure's id are dropped silently.
    // OpenV0/OpenV1 have NUL-terminated both fields, so these comparisons stay inside them.
    if (serial_ == req.sn || enclosure_id_ != req.enclosureId) return std::nullopt;
    // A stamped token (a client of this generation) is held against the
    // window, so a captured request sent again moves nothing; older clients
    // are told apart by the last token only.
    if (dgram::ParseToken(req.token)) {
      // Only kFresh passes. A kRepeat is dropped without a warning; any other verdict is dropped
      // with one.
      const dgram::RequestVerdict verdict = requests_.Admit(req.sn, req.token);
      if (verdict != dgram::RequestVerdict::kFresh) {
        if (verdict != dgram::RequestVerdict::kRepeat)
          DYO_WARN("Dropped a version request of %.35s: %s", req.sn, dgram::Describe(verdict));
        return std::nullopt;
      }
    } else if (last_token_ == req.token) {
      // An unstamped token equal to the last accepted one counts as a repeat; any other unstamped
      // token passes.
      return std::nullopt;
    }
    if constexpr (std::is_same_v<Packet, DYO_VERSION_PACKET_V1>) {
      if (req.bootDaemonVersion != DYO_BOOT_DAEMON_VERSION) {
        DYO_ERR("Error: remote's boot daemon version (%d) is not %d", static_cast<int>(req.bootDaemonVersion),
                DYO_BOOT_DAEMON_VERSION);
        return std::nullopt;
      }
    }
    // The token is stored only after every check has passed, so a rejected request never changes
    // which token counts as the last.
    last_token_ = req.token;
    DYO_NOTICE("Another enclosure id gotten from check daemon version server is '%s'", req.enclosureId);
    if (d.from_text.empty()) {
      DYO_ERR("Remote IP is empty");
      return std::nullopt;
    }
    const LinkLists partner{req.dyoIfnames, req.dyoIPs, req.hostIPs};
    std::string addr = facts_.AddressToUse(partner, d.from_text);
    if (!facts_.SetRouting(partner)) DYO_ERR("Failed to set routing");
    // seen_active_ is sticky: once the local node reports active, it stays true for the server's
    // life. FillCommon and both follow rules read it rather than the current state.
    if (facts_.LocalActive()) seen_active_ = true;
    return addr;
  }

  // The answer to `req`: it carries the request's token back, marked so.
  template <typename Packet>
  bool FillCommon(const Packet& req, Packet* p) {
    const auto links = facts_.HostLinks();
    if (!links) {
      DYO_ERR("Failed to get host if and IP");
      return false;
    }
    p->isActive = seen_active_ ? 1 : 0;
    SetText(p->sn, serial_);
    SetText(p->enclosureId, enclosure_id_);
    SetText(p->token, req.token);
    p->reserved[0] = DYO_VERSION_ECHO_MARK;
    SetText(p->dyoIfnames, links->dyo_ifnames);
    SetText(p->dyoIPs, links->dyo_ips);
    SetText(p->hostIPs, links->host_ips);
    return true;
  }

  void Respond(int fd, const std::vector<uint8_t>& bytes, const std::string& addr, const Datagram& d) {
    // The answer goes to the request's source port, but to the address Common chose, which may
    // differ from the sender's.
    const uint16_t port = ntohs(d.from.sin_port);
    if (!SendTo(fd, bytes, addr, port)) DYO_ERR("Failed to respond data(ip:%s, port:%d)", addr.c_str(), port);
  }

  void Update(const std::string& addr, const std::string& version, int boot_daemon_version) {
    facts_.Console("Start to update and restart local daemon");
    DYO_NOTICE("Start to update and restart local daemon");
    // A negative boot-daemon version selects UpdateDaemon for protocol 0; otherwise
    // UpdateDaemonNew receives it. A nonzero result is only logged.
    const int rc = boot_daemon_version < 0 ? facts_.UpdateDaemon(addr, version)
                                           : facts_.UpdateDaemonNew(addr, version, boot_daemon_version);
    if (rc != 0) DYO_ERR("Failed to update daemon file");
  }

  void HandleV0(int fd, const Datagram& d) {
    const auto req = OpenV0(keys_, d.bytes);
    if (!req) return;  // no valid trailer: not from the partner
    const auto addr = Common(*req, d);
    if (!addr) return;
    const auto remote = ParseVersionText(req->version, sizeof req->version);
    if (!remote) {
      DYO_ERR("Remote daemon version is not a number, dropped");
      return;
    }
    const int r = *remote;
    DYO_VERSION_PACKET_V0 ans{};
    auto answer = [&] {
      if (!FillCommon(*req, &ans)) return;
      SetText(ans.version, std::to_string(DYO_VERSION_V0_ANNOUNCED));
      Respond(fd, SealV0(keys_, ans), *addr, d);
    };
    // Protocol 0 always announces DYO_VERSION_V0_ANNOUNCED as the local version, so a partner
    // announcing the same needs nothing beyond the answer.
    if (r == DYO_VERSION_V0_ANNOUNCED) {
      DYO_NOTICE("Remote daemon version is the same as local's ('%d')", r);
      DYO_NOTICE("Both server have new boot daemon, do nothing and send response");
      answer();
      return;
    }
    DYO_NOTICE("local daemon version is the '%d', remote is '%d'", DYO_VERSION_V0_ANNOUNCED, r);
    // Follow when the partner is active, or when its version is higher and this node has never
    // been seen active. Example: r = 1000005 from an inactive partner with seen_active_ false
    // follows; with seen_active_ true it only answers.
    const bool follow = req->isActive != 0 || (r > DYO_VERSION_V0_ANNOUNCED && !seen_active_);
    if (!follow) {
      answer();
      return;
    }
    // After a successful reboot request the thread waits kVersionRebootWait. If it is still
    // running afterwards, or the request failed, it falls through to the steps below.
    if (r >= kRebootFixMin && r <= kRebootFixMax) {
      DYO_WARN("Start to reboot local host for fixing remote no routing rule, remoteVer = %d", r);
      if (facts_.FlashModeReboot() == 0) {
        SleepFor(timing::kVersionRebootWait);
        DYO_ERR("Waiting reboot timeout");
      } else {
        DYO_ERR("Failed to reboot");
      }
    }
    // A placeholder partner version is answered before the update is started.
    if (IsPlaceholder(r)) {
      answer();
      Update(*addr, req->version, -1);
      return;
    }
    // A failed update drops the request without an answer.
    Update(*addr, req->version, -1);
  }

  void HandleV1(int fd, const Datagram& d) {
    const auto req = OpenV1(keys_, d.bytes);
    if (!req) return;
    const auto addr = Common(*req, d);
    if (!addr) return;
    const auto remote = ParseVersionText(req->version, sizeof req->version);
    if (!remote) {
      DYO_ERR("Remote daemon version is not a number, dropped");
      return;
    }
    const int r = *remote;
    int l = facts_.DaemonVersion();
    // A local version of zero or below drops the request unanswered.
    if (l <= 0) {
      DYO_ERR("Failed to get local ha mgr daemon version");
      return;
    }
    // A placeholder local version is first replaced on disk by the partner's. l then equals r, so
    // the answer carries the partner's version and no update follows.
    if (IsPlaceholder(l)) {
      DYO_NOTICE("Set local daemon version from %d to %s (remote's daemon version)", l, req->version);
      if (!SetLocalDaemonVersion(req->version)) {
        DYO_ERR("Failed to set ha mgr daemon version to %s", req->version);
        return;
      }
      l = r;
    }
    DYO_VERSION_PACKET_V1 ans{};
    // Unlike protocol 0, the answer is sent before the update decision whenever the host links can
    // be read.
    if (!FillCommon(*req, &ans)) return;
    ans.bootDaemonVersion = DYO_BOOT_DAEMON_VERSION;
    ans.constantOne = 1;
    SetText(ans.version, std::to_string(l));
    Respond(fd, SealV1(keys_, ans), *addr, d);
    if (l == r) {
      DYO_NOTICE("Remote daemon version is the same as local's ('%d')", l);
      return;
    }
    DYO_NOTICE("local daemon version is the '%d', remote is '%d'", l, r);
    // This is the protocol-0 follow rule applied to the local file version. The partner's
    // boot-daemon version, already checked by Common, selects UpdateDaemonNew.
    if (req->isActive != 0 || (l < r && !seen_active_))
      Update(*addr, req->version, static_cast<int>(req->bootDaemonVersion));
  }

  NodeFacts& facts_;
  const link::LinkKeys& keys_;
  ServerOptions o_;
  std::string serial_, enclosure_id_, last_token_;
  dgram::RequestWindow requests_;
  bool seen_active_ = false;
};

}  // namespace

int ServeVersionRequests(NodeFacts& facts, const link::LinkKeys& keys, const ServerOptions& options) {
  return Server(facts, keys, options).Run();
}

}  // namespace dyo::version
