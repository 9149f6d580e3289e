// The version exchange and the daemon transfer over loopback, with fake node
// facts: servers run on threads until their stop pipe is written.
#include "node/version_exchange.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include "messaging/datagram_mac.h"
#include "node/daemon_archive.h"
#include "node/daemon_transfer.h"
#include "node/version_packet_check.h"
#include "platform/exec.h"
#include "platform/testing/temp_root.h"

namespace dyo::version {
namespace {

using dyo::testing::TempRoot;
using dyo::testing::WaitFor;

class FakeFacts : public NodeFacts {
 public:
  FakeFacts(std::string sn, int version) : sn_(std::move(sn)), version_(version) {}
  std::optional<std::string> Serial() override { return sn_; }
  std::optional<std::string> EnclosureId() override { return enclosure_; }
  int DaemonVersion() override { return version_; }
  bool LocalActive() override { return active_; }
  std::optional<LinkLists> HostLinks() override { return LinkLists{"mon.hb0", "169.254.1.1", ""}; }
  std::string AddressToUse(const LinkLists&, const std::string& addr) override { return addr; }
  bool SetRouting(const LinkLists&) override { return true; }
  int FlashModeReboot() override { return -1; }
  void Console(const char*) override {}
  int UpdateDaemon(const std::string& addr, const std::string& version) override {
    std::lock_guard<std::mutex> l(mu_);
    updates_.push_back(addr + " " + version);
    return -1;
  }
  int UpdateDaemonNew(const std::string& addr, const std::string& version, int) override {
    return UpdateDaemon(addr, version);
  }
  std::vector<std::string> updates() {
    std::lock_guard<std::mutex> l(mu_);
    return updates_;
  }
  std::string sn_;
  std::string enclosure_ = "CHASSIS-1";
  int version_;
  bool active_ = false;

 private:
  std::mutex mu_;
  std::vector<std::string> updates_;
};

int FreeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A server on a thread, stopped by its pipe when the fixture ends.
class RunningServer {
 public:
  template <typename Fn>
  explicit RunningServer(Fn fn) {
    EXPECT_EQ(pipe(stop_), 0);
    thread_ = std::thread([this, fn] { fn(stop_[0]); });
  }
  ~RunningServer() {
    (void)!write(stop_[1], "x", 1);
    thread_.join();
    close(stop_[0]);
    close(stop_[1]);
  }

 private:
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

class VersionExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.MakeDir("/tmp/dyo");
    port0_ = FreeUdpPort();
    port1_ = FreeUdpPort();
    client_opts_.broadcast = "127.0.0.1";
    client_opts_.port_v0 = port0_;
    client_opts_.port_v1 = port1_;
  }
  std::unique_ptr<RunningServer> Serve(FakeFacts& facts, Protocol p, const link::LinkKeys& keys) {
    const int port = p == Protocol::kV0 ? port0_ : port1_;
    auto s = std::make_unique<RunningServer>([&facts, &keys, p, port](int stop) {
      ServerOptions o;
      o.protocol = p;
      o.port = port;
      o.stop_fd = stop;
      ServeVersionRequests(facts, keys, o);
    });
    return s;
  }
  TempRoot root_{0.001};
  int port0_ = 0, port1_ = 0;
  ClientOptions client_opts_;
  const link::LinkKeys& keys_ = link::DefaultLinkKeys();
};

TEST_F(VersionExchange, EqualVersionsAgreeWithoutUpdate) {
  FakeFacts server("SN-B", 42), client("SN-A", 42);
  auto s0 = Serve(server, Protocol::kV0, keys_);
  auto s1 = Serve(server, Protocol::kV1, keys_);
  EXPECT_EQ(CheckRemoteVersionV0(client, keys_, client_opts_), 2);
  EXPECT_TRUE(client.updates().empty());
  EXPECT_TRUE(server.updates().empty());
}

TEST_F(VersionExchange, OlderClientFollowsTheNewerPartner) {
  FakeFacts server("SN-B", 50), client("SN-A", 42);
  auto s1 = Serve(server, Protocol::kV1, keys_);
  EXPECT_EQ(CheckRemoteVersionV1(client, keys_, client_opts_), -1);  // the update returns only on failure
  ASSERT_EQ(client.updates().size(), 1u);
  EXPECT_EQ(client.updates()[0], "127.0.0.1 50");
}

TEST_F(VersionExchange, OlderServerFollowsTheNewerClient) {
  FakeFacts server("SN-B", 42), client("SN-A", 50);
  auto s1 = Serve(server, Protocol::kV1, keys_);
  client_opts_.port_v1 = port1_;
  EXPECT_EQ(CheckRemoteVersionV1(client, keys_, client_opts_),
            1);  // the partner must change: no decision here
  EXPECT_TRUE(WaitFor([&] { return !server.updates().empty(); }))
      << root_.Log();  // once per request: the fake update fails
  EXPECT_EQ(server.updates()[0], "127.0.0.1 50");
}

TEST_F(VersionExchange, PlaceholderVersionTakesThePartnersVersion) {
  FakeFacts server("SN-B", 42), client("SN-A", 1000001);
  auto s1 = Serve(server, Protocol::kV1, keys_);
  EXPECT_EQ(CheckRemoteVersionV1(client, keys_, client_opts_), 2);
  EXPECT_NE(root_.ReadFile("/tmp/.dyo_mgr_daemon_version").find("ha_mgr_daemon_version=\"42\""),
            std::string::npos);
}

TEST_F(VersionExchange, OtherChassisAndOwnSerialAreIgnored) {
  FakeFacts server("SN-B", 50), other("SN-A", 42), self("SN-B", 42);
  other.enclosure_ = "CHASSIS-2";
  auto s1 = Serve(server, Protocol::kV1, keys_);
  EXPECT_EQ(CheckRemoteVersionV1(other, keys_, client_opts_), 1);
  EXPECT_EQ(CheckRemoteVersionV1(self, keys_, client_opts_), 1);
  EXPECT_TRUE(server.updates().empty());
}

// A partner without the link key: its requests are dropped, and its answers
// never reach a decision.
TEST_F(VersionExchange, DatagramsWithoutAValidTrailerAreDropped) {
  link::LinkKeys wrong = keys_;
  wrong.mac_key[0] ^= 1;
  FakeFacts server("SN-B", 42), client("SN-A", 50);
  auto s1 = Serve(server, Protocol::kV1, keys_);
  EXPECT_EQ(CheckRemoteVersionV1(client, wrong, client_opts_), 1);
  EXPECT_TRUE(server.updates().empty());
  EXPECT_FALSE(root_.Exists("/tmp/.dyo_mgr_daemon_version"));
}

TEST(VersionPacket, VersionTextIsDigitsOnly) {
  struct Case {
    const char* text;
    std::optional<int> value;
  } cases[] = {
      {"42", 42},           {"1000001", 1000001},       {"", std::nullopt},          {"4a", std::nullopt},
      {"-1", std::nullopt}, {"1\"\nx=y", std::nullopt}, {"1234567890", std::nullopt}};
  for (const Case& c : cases) {
    char field[64] = {};
    snprintf(field, sizeof field, "%s", c.text);
    EXPECT_EQ(ParseVersionText(field, sizeof field), c.value) << c.text;
  }
  char full[8];
  memset(full, '1', sizeof full);  // no NUL within the width
  EXPECT_EQ(ParseVersionText(full, sizeof full), std::nullopt);
  EXPECT_FALSE(SetLocalDaemonVersion("42\nha_mgr_daemon_has_restart=yes"));
}

TEST(VersionPacket, OpenedPacketsHaveTerminatedTexts) {
  DYO_VERSION_PACKET_V1 p;
  memset(&p, 'A', sizeof p);
  const auto bytes = SealV1(link::DefaultLinkKeys(), p);
  ASSERT_EQ(bytes.size(), sizeof p + 32);
  const auto opened = OpenV1(link::DefaultLinkKeys(), bytes);
  ASSERT_TRUE(opened);
  EXPECT_EQ(strlen(opened->sn), sizeof p.sn - 1);
  EXPECT_EQ(strlen(opened->hostIPs), sizeof p.hostIPs - 1);
  EXPECT_FALSE(OpenV1(link::DefaultLinkKeys(), std::span(bytes).first(bytes.size() - 1)));
  EXPECT_FALSE(OpenV0(link::DefaultLinkKeys(), bytes));
}

}  // namespace
}  // namespace dyo::version
