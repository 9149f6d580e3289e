// The LAN check between the two nodes of one chassis: the check finds the
// partner's addresses and serial and sets the host routes on both sides; two
// nodes that start together agree the boot order (the larger serial first)
// and the first node's boot-done broadcast releases the waiting one; forged,
// repeated, stale, foreign-chassis and unauthenticated datagrams from a third
// socket change nothing. The routes are set by the machine's own network
// tool, run as "/sbin/ip" inside each host's own network namespace.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "messaging/datagram_mac.h"
#include "messaging/link_key.h"
#include "node/lan_check.h"
#include "node/lan_packet.h"
#include "platform/chassis/chassis_state.h"
#include "platform/testing/temp_root.h"
#include "platform/unique_fd.h"
#include "sim/node_pair_testing.h"

namespace dyo::sim {
namespace {

using namespace std::chrono_literals;
using lan::PutText;
using testing::WaitFor;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class LanCheckScenario : public NodePairScenario {
 protected:
  void SetUp() override {
    NodePairScenario::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    AddDataNetwork();
  }

  // Waits until a LAN-check server listens on UDP 7301 inside `h`.
  bool Serving(Host& h) {
    return WaitFor([&] {
      std::string out;
      h.Run({"/bin/cat", "/proc/net/udp"}, &out);
      return Contains(out, ":1C85 ");
    });
  }

  // A status value of node `board`'s store (`node` local or remote side).
  std::string Status(Host& h, int node, int key) {
    ScopedRoot scope(h);
    char buf[256] = {};
    return DYOGetHAStatus(node, key, buf, sizeof buf) > 0 ? buf : "";
  }

  // Whether the boot-procedure lock of `h` is free (taken and given back at once).
  bool BootLockFree(Host& h) {
    ScopedRoot scope(h);
    FILE* lock = nullptr;
    if (DYOFileLock(DYO_LOCK_BOOT_PROCEDURE, 0, &lock) != 0) return false;
    DYOFileUnlock(&lock);
    return true;
  }

  std::string DriverFile(Host& h, const char* name) {
    return ReadFile(h.Path(std::string("/var/run/") + name));
  }
  void TouchDriverFile(Host& h, const char* name) {
    std::ofstream(h.Path(std::string("/var/run/") + name)) << "\n";
  }
};

TEST_F(LanCheckScenario, FindsThePartnerAndSetsTheHostRoutesOnBothSides) {
  ASSERT_GT(Start(B(), "lan-server"), 0);
  ASSERT_TRUE(Serving(B()));
  int rc = -1;
  const std::string out = Call(A(), "lan-check", &rc);
  EXPECT_EQ(rc, 0) << out << A().Log();
  EXPECT_TRUE(Contains(out, "rc=1 ")) << out;

  // A, the client, has B's serial and cluster addresses.
  EXPECT_EQ(Status(A(), DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_SN), NodeDef(1).serial);
  EXPECT_EQ(Status(A(), DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_DYO_IP), NodeDef(1).link_ip);
  EXPECT_EQ(Status(A(), DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_DYO_IP_LIST),
            std::string(NodeDef(1).link_ip) + "," + NodeDef(1).lan_dyo_ip);
  // B, the server, has A's.
  EXPECT_EQ(Status(B(), DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_SN), NodeDef(0).serial);
  EXPECT_EQ(Status(B(), DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_DYO_IP_LIST),
            std::string(NodeDef(0).link_ip) + "," + NodeDef(0).lan_dyo_ip);

  // Host routes to each partner cluster address, through the matching
  // interface and from the local cluster address on it.
  for (int self = 0; self < 2; ++self) {
    const int other = 1 - self;
    const std::string routes = Routes(Node(self));
    EXPECT_TRUE(Contains(
        routes, std::string(NodeDef(other).link_ip) + " dev mon.hb0 scope link src " + NodeDef(self).link_ip))
        << routes;
    EXPECT_TRUE(Contains(routes, std::string(NodeDef(other).lan_dyo_ip) + " dev eth0 scope link src " +
                                     NodeDef(self).lan_dyo_ip))
        << routes;
  }
}

TEST_F(LanCheckScenario, NodesStartedTogetherBootTheLargerSerialFirstAndBootDoneReleasesTheOther) {
  // The boot order waits for the partner's expander heartbeat.
  for (int i = 0; i < 2; ++i) {
    ASSERT_GT(Start(Node(i), "heartbeat-writer"), 0);
    ASSERT_GT(Start(Node(i), "lan-server"), 0);
  }
  ASSERT_TRUE(Serving(A()));
  ASSERT_TRUE(Serving(B()));
  // Both nodes are checking and hold their own boot lock before either asks.
  for (int i = 0; i < 2; ++i) ASSERT_GT(Start(Node(i), "boot"), 0);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(WaitFor([&] { return !DriverFile(Node(i), "dyo_node_call.ready").empty(); }))
        << Node(i).Log();
  for (int i = 0; i < 2; ++i) TouchDriverFile(Node(i), "dyo_node_call.go");

  // B's serial is the larger: B boots first, A waits for it.
  ASSERT_GT(std::string(NodeDef(1).serial), std::string(NodeDef(0).serial));
  ASSERT_TRUE(WaitFor([&] { return DriverFile(B(), "dyo_node_call.result") == "rc=2\n"; }, 15s)) << B().Log();
  EXPECT_EQ(Status(B(), DYO_NODE_LOCAL, DYO_STATUS_BOOT_STAGE), std::to_string(DYO_BOOT_STAGE_PROCESSING));
  EXPECT_TRUE(WaitFor([&] { return Contains(A().Log(), "Failed to get lock for boot procedure"); }))
      << A().Log();
  EXPECT_EQ(DriverFile(A(), "dyo_node_call.result"), "");
  EXPECT_FALSE(BootLockFree(A())) << "A's server holds A's boot lock for B";
  EXPECT_EQ(Status(A(), DYO_NODE_LOCAL, DYO_STATUS_BOOT_STAGE), std::to_string(DYO_BOOT_STAGE_CHECKING));

  // B's boot is done: its broadcast releases A.
  TouchDriverFile(B(), "dyo_node_call.done");
  EXPECT_TRUE(WaitFor([&] { return DriverFile(B(), "dyo_node_call.result") == "rc=2\nfinished=1\n"; }))
      << B().Log();
  EXPECT_TRUE(WaitFor([&] { return DriverFile(A(), "dyo_node_call.result") == "rc=1\nfinished=1\n"; }, 15s))
      << A().Log();
  EXPECT_TRUE(Contains(A().Log(), "Get remote boot done broadcast"));
  // A's own boot-done in turn released the lock B's server took for it.
  EXPECT_TRUE(WaitFor([&] { return BootLockFree(B()); })) << B().Log();
  EXPECT_TRUE(BootLockFree(A()));
  EXPECT_EQ(Status(A(), DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_SN), NodeDef(1).serial);
  EXPECT_EQ(Status(B(), DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_SN), NodeDef(0).serial);
}

// Datagrams sent to A's server from a socket of its own inside host B.
class LanCheckIntruder : public LanCheckScenario {
 protected:
  void SetUp() override {
    LanCheckScenario::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const auto keys = link::LoadLinkKeys(A().Path(link::kLinkKeyFile));
    ASSERT_TRUE(keys);
    keys_ = *keys;
    const auto state = dyo::chassis::Chassis(chassis_dir_).Read();
    ASSERT_TRUE(state && !state->enclosures.empty());
    enclosure_id_ = state->enclosures.front().eeprom;
    ASSERT_TRUE(B().InNamespaces([&] { sock_ = UniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)); }));
    ASSERT_TRUE(sock_.valid());
    {
      ScopedRoot scope(A());
      ASSERT_EQ(
          DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_BOOT_STAGE, std::to_string(DYO_BOOT_STAGE_DONE).c_str()),
          0);
    }
    ASSERT_GT(Start(A(), "lan-server"), 0);
    ASSERT_TRUE(Serving(A()));
  }

  // B's token number `n`, stamped at the fixture's start plus `shift` seconds.
  std::string Token(int n, long long shift = 0) const {
    return "t" + std::to_string(stamp_ + shift) + "," + std::to_string(n);
  }
  // A request as B would send it; `extra_ip` is its cluster address on eth0.
  DYO_LAN_CHECK_PACKET Request(const std::string& token, const std::string& extra_ip) const {
    DYO_LAN_CHECK_PACKET p{};
    PutText(p.sn, NodeDef(1).serial);
    PutText(p.enclosureId, enclosure_id_);
    PutText(p.token, token);
    PutText(p.dyoIfnames, "mon.hb0,eth0");
    PutText(p.dyoIPs, std::string(NodeDef(1).link_ip) + "," + extra_ip);
    PutText(p.hostIPs, NodeDef(1).lan_ip);
    p.daemonVersion = 5;
    return p;
  }
  std::vector<uint8_t> Sealed(const DYO_LAN_CHECK_PACKET& p, const link::LinkKeys& keys) const {
    return link::SealDatagram(keys, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&p), sizeof p));
  }
  std::vector<uint8_t> Sealed(const DYO_LAN_CHECK_PACKET& p) const { return Sealed(p, keys_); }
  std::vector<uint8_t> Forged(const DYO_LAN_CHECK_PACKET& p) const {
    link::LinkKeys wrong = keys_;
    wrong.mac_key[0] ^= 0x5a;
    return Sealed(p, wrong);
  }
  static std::vector<uint8_t> Bare(const DYO_LAN_CHECK_PACKET& p) {
    const auto* b = reinterpret_cast<const uint8_t*>(&p);
    return std::vector<uint8_t>(b, b + sizeof p);
  }
  DYO_LAN_CHECK_PACKET Foreign(DYO_LAN_CHECK_PACKET p) const {
    PutText(p.enclosureId, "OTHER-CHASSIS");
    return p;
  }

  void Send(const std::vector<uint8_t>& datagram) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(DYO_LAN_CHECK_PORT);
    inet_pton(AF_INET, NodeDef(0).link_ip, &to.sin_addr);
    ASSERT_EQ(
        sendto(sock_.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
        static_cast<ssize_t>(datagram.size()));
  }
  // The next answer of A's server (opened with the link key).
  std::optional<DYO_LAN_CHECK_PACKET> Answer() {
    pollfd p{sock_.get(), POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return std::nullopt;
    std::vector<uint8_t> buf(lan::kPacketSize + 64);
    const ssize_t n = recv(sock_.get(), buf.data(), buf.size(), 0);
    if (n != static_cast<ssize_t>(lan::kPacketSize + link::kDatagramMacSize) ||
        !link::CheckDatagram(keys_, std::span<const uint8_t>(buf.data(), static_cast<size_t>(n)),
                             lan::kPacketSize))
      return std::nullopt;
    DYO_LAN_CHECK_PACKET out;
    std::memcpy(&out, buf.data(), sizeof out);
    return out;
  }
  // Sends an authentic request marked by commInfoSet and waits for its
  // answer. A's server works through its datagrams in order: when the first
  // answer is this one, none of the datagrams sent before it was answered.
  void ExpectOnlyTheMarkerAnswered(const std::string& token) {
    auto marker = Request(token, NodeDef(1).lan_dyo_ip);
    marker.commInfoSet = 1;
    Send(Sealed(marker));
    const auto answer = Answer();
    ASSERT_TRUE(answer) << A().Log();
    EXPECT_EQ(answer->commInfoSet, 1u) << "a dropped datagram was answered";
    EXPECT_EQ(Status(A(), DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_DYO_IP_LIST),
              std::string(NodeDef(1).link_ip) + "," + NodeDef(1).lan_dyo_ip);
  }

  link::LinkKeys keys_;
  std::string enclosure_id_;
  UniqueFd sock_;
  const long long stamp_ = static_cast<long long>(time(nullptr));
};

TEST_F(LanCheckIntruder, ForgedRepeatedForeignAndUnauthenticatedRequestsChangeNothing) {
  // An authentic request is answered and acted on.
  const auto first = Request(Token(42421), "169.254.66.4");
  Send(Sealed(first));
  const auto answer = Answer();
  ASSERT_TRUE(answer) << A().Log();
  EXPECT_STREQ(answer->sn, NodeDef(0).serial);
  EXPECT_STREQ(answer->token, first.token) << "the answer must carry the request's token back";
  ASSERT_TRUE(Contains(Routes(A()), "169.254.66.4 dev eth0"));
  // Undo what it did, then send it again among the others.
  std::string out;
  ASSERT_EQ(A().Run({IpTool(), "route", "del", "169.254.66.4", "dev", "eth0"}, &out), 0) << out;
  {
    ScopedRoot scope(A());
    ASSERT_EQ(DYORemoveHAStatus(DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_SN), 0);
    ASSERT_EQ(DYORemoveHAStatus(DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_DYO_IP_LIST), 0);
  }

  Send(Bare(Request(Token(42422), "169.254.66.1")));
  Send(Forged(Request(Token(42423), "169.254.66.2")));
  Send(Sealed(Foreign(Request(Token(42424), "169.254.66.3"))));
  Send(Sealed(first));                                   // the same datagram again
  auto retoken = Request(Token(42421), "169.254.66.5");  // a new body under an accepted token
  Send(Sealed(retoken));
  // Captured long ago: stamped two hours before the partner's newest.
  Send(Sealed(Request(Token(42425, -2 * 3600), "169.254.66.7")));
  Send(Sealed(Request("4242,8", "169.254.66.8")));  // a token without a stamp
  auto trailer_cut = Sealed(Request(Token(42426), "169.254.66.6"));
  trailer_cut.resize(trailer_cut.size() - 1);
  Send(trailer_cut);
  ExpectOnlyTheMarkerAnswered(Token(42427));
  EXPECT_FALSE(Contains(Routes(A()), "169.254.66.")) << Routes(A());
}

TEST_F(LanCheckIntruder, OnlyAnAuthenticBootDoneReleasesTheBootLock) {
  auto boot = Request(Token(51511), NodeDef(1).lan_dyo_ip);
  boot.bootRequest = 1;
  Send(Sealed(boot));
  const auto answer = Answer();
  ASSERT_TRUE(answer) << A().Log();
  EXPECT_EQ(answer->gotBootLock, 1u);
  EXPECT_EQ(answer->bootStage, static_cast<uint32_t>(DYO_BOOT_STAGE_DONE));
  ASSERT_FALSE(BootLockFree(A()));

  auto done = Request(Token(51512), NodeDef(1).lan_dyo_ip);
  done.bootStage = DYO_BOOT_STAGE_DONE;
  auto repeated = done;
  PutText(repeated.token, Token(51511));  // the boot request's token
  Send(Bare(done));
  Send(Forged(done));
  Send(Sealed(Foreign(done)));
  Send(Sealed(repeated));
  ExpectOnlyTheMarkerAnswered(Token(51513));
  EXPECT_FALSE(BootLockFree(A())) << A().Log();

  Send(Sealed(done));
  EXPECT_TRUE(WaitFor([&] { return BootLockFree(A()); })) << A().Log();
  // The same boot-done again is dropped too (nothing left to release, no answer).
  Send(Sealed(done));
  ExpectOnlyTheMarkerAnswered(Token(51514));
}

}  // namespace
}  // namespace dyo::sim
