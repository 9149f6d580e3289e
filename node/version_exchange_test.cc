// The version exchange and the daemon transfer over loopback, with fake node
// facts: servers run on threads until their stop pipe is written.
#include "node/version_exchange.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <thread>

#include "messaging/datagram_mac.h"
#include "node/daemon_archive.h"
#include "node/daemon_transfer.h"
#include "node/datagram_token.h"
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

// A socket on loopback playing someone who captured datagrams of the
// exchange and sends them again.
class Replayer {
 public:
  explicit Replayer(int port = 0) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~Replayer() { close(fd_); }
  void Send(const std::vector<uint8_t>& d, const sockaddr_in& to) {
    EXPECT_EQ(sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(d.size()));
  }
  void Send(const std::vector<uint8_t>& d, int port) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(port));
    Send(d, to);
  }
  // The next datagram within `ms` and its sender.
  std::optional<std::vector<uint8_t>> Next(int ms, sockaddr_in* from = nullptr) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) != 1) return std::nullopt;
    std::vector<uint8_t> buf(4096);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const ssize_t n = recvfrom(fd_, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&a), &len);
    if (n < 0) return std::nullopt;
    buf.resize(static_cast<size_t>(n));
    if (from != nullptr) *from = a;
    return buf;
  }

 private:
  int fd_ = -1;
};

DYO_VERSION_PACKET_V1 RequestV1(const char* sn, const char* version, const std::string& token, bool active) {
  DYO_VERSION_PACKET_V1 p{};
  p.isActive = active ? 1 : 0;
  p.bootDaemonVersion = DYO_BOOT_DAEMON_VERSION;
  p.constantOne = 1;
  SetText(p.version, version);
  SetText(p.sn, sn);
  SetText(p.enclosureId, "CHASSIS-1");
  SetText(p.token, token);
  return p;
}

// Sends `request` until the server (which may still be starting) answers;
// the answer, or nothing within five seconds.
std::optional<std::vector<uint8_t>> Ask(Replayer& r, const std::vector<uint8_t>& request, int port) {
  for (int i = 0; i < 25; ++i) {
    r.Send(request, port);
    if (auto answer = r.Next(200)) return answer;
  }
  return std::nullopt;
}

// The token of the answer in `datagram` ("" when it does not open).
std::string AnswerToken(const link::LinkKeys& keys, const std::optional<std::vector<uint8_t>>& datagram) {
  if (!datagram) return "";
  const auto p = OpenV1(keys, *datagram);
  return p ? p->token : "";
}

// A request captured and sent again, or one stamped long before, is neither
// answered nor followed; requests of older clients (unstamped tokens) still
// are. The server answers in order, so the first answer after the replays
// being the one to a fresh request shows the replays went unanswered.
TEST_F(VersionExchange, ACapturedRequestSentAgainIsServedOnce) {
  FakeFacts server("SN-B", 42);
  auto s1 = Serve(server, Protocol::kV1, keys_);
  Replayer r;
  const std::string token = dgram::NextToken();
  const auto captured = SealV1(keys_, RequestV1("SN-A", "50", token, true));
  EXPECT_EQ(AnswerToken(keys_, Ask(r, captured, port1_)), token)
      << "the answer carries the request's token back";
  ASSERT_TRUE(WaitFor([&] { return server.updates().size() == 1; }));

  const long long long_ago = static_cast<long long>(time(nullptr)) - 2 * 3600;
  r.Send(captured, port1_);
  r.Send(SealV1(keys_, RequestV1("SN-A", "50", "t" + std::to_string(long_ago) + ",7", true)), port1_);
  const std::string fresh = dgram::NextToken();
  r.Send(SealV1(keys_, RequestV1("SN-A", "42", fresh, false)), port1_);
  EXPECT_EQ(AnswerToken(keys_, r.Next(5000)), fresh);
  EXPECT_EQ(server.updates().size(), 1u);

  for (const char* legacy : {"4711,1", "4711,2"}) {
    r.Send(SealV1(keys_, RequestV1("SN-A", "42", legacy, false)), port1_);
    EXPECT_EQ(AnswerToken(keys_, r.Next(5000)), legacy);
  }
}

// A node checking its version takes no captured answer for the partner's:
// an answer marked as carrying the request's token back must carry one of
// this check's. An unmarked one (a server of an older generation) is taken.
TEST_F(VersionExchange, ACapturedAnswerNeverAnswersANewCheck) {
  std::vector<uint8_t> captured;
  {
    FakeFacts server("SN-B", 42);
    auto s1 = Serve(server, Protocol::kV1, keys_);
    Replayer r;
    const auto answer = Ask(r, SealV1(keys_, RequestV1("SN-A", "42", dgram::NextToken(), false)), port1_);
    ASSERT_TRUE(answer);
    captured = *answer;
  }
  auto unmarked_packet = OpenV1(keys_, captured);
  ASSERT_TRUE(unmarked_packet);
  ASSERT_EQ(unmarked_packet->reserved[0], DYO_VERSION_ECHO_MARK);
  unmarked_packet->reserved[0] = 0;
  const auto unmarked = SealV1(keys_, *unmarked_packet);

  struct Case {
    const char* name;
    const std::vector<uint8_t>* answer;
    int result;
  };
  const Case cases[] = {{"captured answer", &captured, 1}, {"answer of an older server", &unmarked, 2}};
  for (const auto& c : cases) {
    // In the server's place: every request gets the same answer.
    std::atomic<bool> stop{false};
    Replayer in_place(port1_);
    std::thread answering([&] {
      while (!stop) {
        sockaddr_in from{};
        if (in_place.Next(20, &from)) in_place.Send(*c.answer, from);
      }
    });
    FakeFacts client("SN-A", 42);
    EXPECT_EQ(CheckRemoteVersionV1(client, keys_, client_opts_), c.result) << c.name;
    stop = true;
    answering.join();
  }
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
