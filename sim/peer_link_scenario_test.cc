// The peer-communication daemons of two hosts over the cluster link: records
// from queue 5 of one host reach queues 1, 6 and 7 of the other; the
// receiver resynchronises, drops what does not belong and ends old
// connection children; the sender rotates addresses and fails records back.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/msg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "messaging/dyo_msg.h"
#include "messaging/frame_seal.h"
#include "messaging/msg_queue.h"
#include "messaging/queue_key.h"
#include "node/command_table.h"
#include "platform/exec.h"
#include "platform/testing/temp_root.h"
#include "platform/unique_fd.h"
#include "sim/node_root.h"
#include "sim/process_record.h"
#include "sim/two_hosts.h"

namespace dyo::sim {
namespace {

using testing::WaitFor;
using namespace std::chrono_literals;

constexpr char kSnA[] = "SNA0000001";
constexpr char kSnB[] = "SNB0000002";
constexpr uint16_t kPort = 7300;
// Link timings at a tenth: 5 s retries take half a second, a connection
// child waits 6 s for a silent partner.
constexpr char kTimeScale[] = "0.1";

DYO_MSG Record(int isRequest, const char* sn, DYOCmd cmd, int waitResponse = 0, const char* payload = "") {
  DYO_MSG m{};
  static int64_t next_idn = 1000;
  m.msgIdn = ++next_idn;
  m.isRequest = isRequest;
  m.waitResponse = waitResponse;
  std::strncpy(m.sn, sn, sizeof m.sn - 1);
  m.commandType = DYOCmdId(cmd);
  m.dataSize = static_cast<uint32_t>(std::strlen(payload));
  std::memcpy(m.data, payload, m.dataSize);
  std::strncpy(m.processName, "scenario", sizeof m.processName - 1);
  // Stamped now, as the partner stamps its records: the receiver refuses
  // one stamped long before the partner's newest.
  m.sendTime = static_cast<int64_t>(time(nullptr));
  return m;
}

class PeerLink : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    hosts_ = TwoHosts::Create(&why);
    if (!hosts_) {
      if (!HostsSupported(&why)) GTEST_SKIP() << why;
      FAIL() << why;
    }
    ASSERT_TRUE(PrepareNodeRoot(A(), kSnA));
    ASSERT_TRUE(PrepareNodeRoot(B(), kSnB));
    // The pair's own key on both nodes.
    for (Host* h : {&A(), &B()}) ASSERT_TRUE(link::StoreLinkKeyFile(h->Path(link::kLinkKeyFile), keys_));
    for (Host* h : {&A(), &B()}) h->SetEnv("DYO_TIME_SCALE", kTimeScale);
    // What the LAN check would have found: each side's addresses and the
    // partner's serial.
    SetLinkStatus(A(), kAddressA, kAddressB, kAddressB, kSnB);
    SetLinkStatus(B(), kAddressB, kAddressA, kAddressA, kSnA);
  }

  const link::LinkKeys keys_ = *link::NewLinkKeys();

  Host& A() { return hosts_->a(); }
  Host& B() { return hosts_->b(); }

  void SetStatus(Host& h, int node, int key, const std::string& value) {
    ScopedRoot root(h);
    ASSERT_EQ(DYOSetHAStatus(node, key, value.c_str()), 0) << h.name() << " key " << key;
  }
  std::string GetStatus(Host& h, int node, int key) {
    ScopedRoot root(h);
    char buf[256] = {};
    return DYOGetHAStatus(node, key, buf, sizeof buf) == 1 ? buf : "<absent>";
  }
  void SetLinkStatus(Host& h, const std::string& local_ips, const std::string& remote_ip,
                     const std::string& remote_list, const std::string& remote_sn) {
    SetStatus(h, DYO_NODE_LOCAL, DYO_STATUS_HOST_DYO_IP, local_ips);
    SetStatus(h, DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_DYO_IP, remote_ip);
    SetStatus(h, DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_DYO_IP_LIST, remote_list);
    SetStatus(h, DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_SN, remote_sn);
  }

  pid_t StartDaemon(Host& h) {
    const pid_t pid = h.Spawn({std::string(DYO_DAEMON_DIR) + "/kivo_dyo_comm_to_remote_daemon"});
    EXPECT_GT(pid, 0);
    return pid;
  }

  bool Put(Host& h, int queue, const DYO_MSG& m) {
    ScopedRoot root(h);
    bool ok = false;
    h.InNamespaces([&] { ok = DYOSendMsgToQueue(queue, &m) == 0; });
    return ok;
  }
  // The next record on `queue` of `h` within `limit`.
  std::optional<DYO_MSG> Take(Host& h, int queue, std::chrono::milliseconds limit = 10s) {
    ScopedRoot root(h);
    std::optional<DYO_MSG> got;
    h.InNamespaces([&] {
      const int id = msg::OpenQueue(queue);
      if (id < 0) return;
      DYO_MSG m{};
      WaitFor(
          [&] {
            if (msgrcv(id, &m, DYO_MSG_TEXT_SIZE, 0, IPC_NOWAIT) != DYO_MSG_TEXT_SIZE) return false;
            got = m;
            return true;
          },
          limit);
    });
    return got;
  }
  // Takes records from `queue` until one with `cmd` arrives (heartbeats of
  // the link itself come in between).
  std::optional<DYO_MSG> TakeCommand(Host& h, int queue, DYOCmd cmd, std::chrono::milliseconds limit = 10s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto m = Take(h, queue, 500ms);
      if (m && m->commandType == DYOCmdId(cmd)) return m;
    }
    return std::nullopt;
  }

  bool LogHas(Host& h, const std::string& text, std::chrono::milliseconds limit = 10s) {
    return WaitFor([&] { return h.Log().find(text) != std::string::npos; }, limit);
  }
  static size_t Count(const std::string& log, const std::string& text) {
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  }

  // A TCP connection made inside `h` from `from_addr` to `to_addr`:7300.
  UniqueFd ConnectFrom(Host& h, const char* from_addr, const char* to_addr) {
    UniqueFd fd;
    h.InNamespaces([&] {
      UniqueFd s(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
      sockaddr_in local{}, remote{};
      local.sin_family = remote.sin_family = AF_INET;
      inet_pton(AF_INET, from_addr, &local.sin_addr);
      inet_pton(AF_INET, to_addr, &remote.sin_addr);
      remote.sin_port = htons(kPort);
      if (bind(s.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
      if (connect(s.get(), reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) return;
      fd = std::move(s);
    });
    return fd;
  }
  // Connects to B's receiver as A would, retrying until it listens.
  UniqueFd ConnectToB() {
    UniqueFd fd;
    WaitFor([&] { return (fd = ConnectFrom(A(), kAddressA, kAddressB)).valid(); });
    return fd;
  }

  static bool SendAll(int fd, const void* data, size_t len) {
    const char* p = static_cast<const char*>(data);
    while (len > 0) {
      const ssize_t n = send(fd, p, len, MSG_NOSIGNAL);
      if (n <= 0) return false;
      p += n;
      len -= static_cast<size_t>(n);
    }
    return true;
  }
  std::vector<uint8_t> Seal(const DYO_MSG& m) { return Seal(m, keys_); }
  static std::vector<uint8_t> Seal(const DYO_MSG& m, const link::LinkKeys& keys) {
    std::vector<uint8_t> frame(link::kFrameSize);
    EXPECT_EQ(link::SealFrame(keys, reinterpret_cast<const uint8_t*>(&m), frame.data()),
              link::SealResult::kOk);
    return frame;
  }
  // True when the peer closed `fd` (end of stream or reset) within `limit`.
  static bool ClosedByPeer(int fd, int limit_ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, limit_ms) <= 0) return false;
    char c;
    return recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
  }

  std::unique_ptr<TwoHosts> hosts_;
};

TEST_F(PeerLink, RecordsFromQueueFiveArriveOnQueuesOneSixAndSeven) {
  StartDaemon(A());
  StartDaemon(B());
  ASSERT_TRUE(LogHas(A(), "Success to connect remote, local IP = 169.254.1.1, remote IP = 169.254.1.2"))
      << A().Log();
  EXPECT_TRUE(
      WaitFor([&] { return GetStatus(A(), DYO_NODE_LOCAL, DYO_STATUS_IS_REMOTE_ALIVE_BY_NET) == "yes"; }));
  EXPECT_EQ(GetStatus(A(), DYO_NODE_LOCAL, DYO_STATUS_CURRENT_COMM_IP), kAddressB);

  const DYO_MSG request = Record(1, kSnA, DYOCmd::AskRemoteInfo, 1, "request from A");
  const DYO_MSG reply = Record(0, kSnB, DYOCmd::GetRemoteInfo, 1, "answer to B");
  const DYO_MSG heartbeat = Record(1, kSnA, DYOCmd::NetHeartbeat, 0, "hb");
  ASSERT_TRUE(Put(A(), DYO_QUEUE_TO_REMOTE, request));
  ASSERT_TRUE(Put(A(), DYO_QUEUE_TO_REMOTE, reply));
  ASSERT_TRUE(Put(A(), DYO_QUEUE_TO_REMOTE, heartbeat));

  const auto got_request = Take(B(), DYO_QUEUE_MGR_REQUEST);
  ASSERT_TRUE(got_request) << B().Log();
  EXPECT_EQ(std::memcmp(&*got_request, &request, sizeof request), 0);
  const auto got_reply = Take(B(), DYO_QUEUE_FROM_REMOTE);
  ASSERT_TRUE(got_reply) << B().Log();
  EXPECT_EQ(std::memcmp(&*got_reply, &reply, sizeof reply), 0);
  // The sender's own first record is a heartbeat too; ours carries "hb".
  bool seen = false;
  for (int i = 0; i < 3 && !seen; ++i) {
    const auto hb = Take(B(), DYO_QUEUE_HEARTBEAT);
    ASSERT_TRUE(hb) << B().Log();
    seen = std::memcmp(&*hb, &heartbeat, sizeof heartbeat) == 0;
  }
  EXPECT_TRUE(seen);

  // And the other way round.
  const DYO_MSG from_b = Record(1, kSnB, DYOCmd::Test, 0, "request from B");
  ASSERT_TRUE(Put(B(), DYO_QUEUE_TO_REMOTE, from_b));
  const auto got = TakeCommand(A(), DYO_QUEUE_MGR_REQUEST, DYOCmd::Test);
  ASSERT_TRUE(got) << A().Log();
  EXPECT_EQ(std::memcmp(&*got, &from_b, sizeof from_b), 0);
}

TEST_F(PeerLink, StrayBytesBadFramesAndRecordsThatDoNotBelongCostOnlyThemselves) {
  StartDaemon(B());
  UniqueFd conn = ConnectToB();
  ASSERT_TRUE(conn.valid());

  const char stray[7] = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_TRUE(SendAll(conn.get(), stray, sizeof stray));
  const DYO_MSG first = Record(1, kSnA, DYOCmd::AskRemoteInfo, 0, "after stray bytes");
  ASSERT_TRUE(SendAll(conn.get(), Seal(first).data(), link::kFrameSize));
  const auto got_first = Take(B(), DYO_QUEUE_MGR_REQUEST);
  ASSERT_TRUE(got_first) << B().Log();
  EXPECT_EQ(std::memcmp(&*got_first, &first, sizeof first), 0);
  EXPECT_TRUE(LogHas(B(), "Received skew msg!! drop 7 bytes to the start of next msg")) << B().Log();

  link::LinkKeys foreign = keys_;
  foreign.mac_key[3] ^= 0x10;
  const DYO_MSG good = Record(1, kSnA, DYOCmd::Test, 0, "still flowing");
  for (const auto& frame :
       {Seal(Record(1, kSnA, DYOCmd::AskRemoteInfo, 0, "bad mac"), foreign),
        Seal(Record(1, "SN-OTHER-CLUSTER", DYOCmd::AskRemoteInfo)),
        Seal(Record(1, kSnB, DYOCmd::AskRemoteInfo, 0, "request with B's own serial")),
        Seal(Record(0, kSnA, DYOCmd::AskRemoteInfo, 0, "reply with A's serial")), Seal(good)})
    ASSERT_TRUE(SendAll(conn.get(), frame.data(), frame.size()));

  const auto got = Take(B(), DYO_QUEUE_MGR_REQUEST);
  ASSERT_TRUE(got) << B().Log();
  EXPECT_EQ(std::memcmp(&*got, &good, sizeof good), 0);
  EXPECT_FALSE(Take(B(), DYO_QUEUE_MGR_REQUEST, 200ms));
  EXPECT_FALSE(Take(B(), DYO_QUEUE_FROM_REMOTE, 200ms));
  const std::string log = B().Log();
  EXPECT_NE(log.find("Failed to decrypt, DROP MSG!"), std::string::npos) << log;
  EXPECT_NE(log.find("Msg is from another HA cluster? DROP MSG! msgSN = SN-OTHER-CLUSTER"),
            std::string::npos);
  EXPECT_EQ(Count(log, "goes the wrong way, DROP MSG!"), 2u) << log;
}

TEST_F(PeerLink, APeerOutsideTheClusterNetworkIsClosedUnread) {
  ASSERT_TRUE(hosts_->link().AddAddress(A(), "10.77.0.1/24"));
  ASSERT_TRUE(hosts_->link().AddAddress(B(), "10.77.0.2/24"));
  StartDaemon(B());
  UniqueFd outsider;
  ASSERT_TRUE(WaitFor([&] { return (outsider = ConnectFrom(A(), "10.77.0.1", "10.77.0.2")).valid(); }));
  const DYO_MSG m = Record(1, kSnA, DYOCmd::AskRemoteInfo);
  SendAll(outsider.get(), Seal(m).data(), link::kFrameSize);
  EXPECT_TRUE(ClosedByPeer(outsider.get(), 5000));
  EXPECT_TRUE(LogHas(B(), "Bad connection ip: 10.77.0.1.")) << B().Log();
  EXPECT_FALSE(Take(B(), DYO_QUEUE_MGR_REQUEST, 300ms));
}

TEST_F(PeerLink, TheEighthAndNinthConnectionsEndTheOldestChildren) {
  StartDaemon(B());
  std::vector<UniqueFd> conns;
  conns.push_back(ConnectToB());
  ASSERT_TRUE(conns.back().valid());
  for (int i = 1; i < 9; ++i) {
    conns.push_back(ConnectFrom(A(), kAddressA, kAddressB));
    ASSERT_TRUE(conns.back().valid()) << i;
  }
  EXPECT_TRUE(ClosedByPeer(conns[0].get(), 5000)) << B().Log();
  EXPECT_TRUE(ClosedByPeer(conns[1].get(), 5000)) << B().Log();
  for (size_t i = 2; i < conns.size(); ++i) EXPECT_FALSE(ClosedByPeer(conns[i].get(), 0)) << i;
  // The newest children still deliver.
  const DYO_MSG m = Record(1, kSnA, DYOCmd::Test, 0, "ninth");
  ASSERT_TRUE(SendAll(conns[8].get(), Seal(m).data(), link::kFrameSize));
  const auto got = Take(B(), DYO_QUEUE_MGR_REQUEST);
  ASSERT_TRUE(got) << B().Log();
  EXPECT_STREQ(got->data, "ninth");
}

// The receiver reaps a connection child as soon as it ends, also while no
// other connection comes: an idle receiver keeps no zombies.
TEST_F(PeerLink, AConnectionChildThatEndedIsReapedWithoutANewConnection) {
  const pid_t daemon = StartDaemon(B());
  std::vector<UniqueFd> conns;
  conns.push_back(ConnectToB());
  ASSERT_TRUE(conns.back().valid());
  conns.push_back(ConnectFrom(A(), kAddressA, kAddressB));
  ASSERT_TRUE(conns.back().valid());
  // The daemon's one child is the receiver; the receiver has one child per
  // connection.
  pid_t receiver = -1;
  ASSERT_TRUE(WaitFor([&] {
    const auto c = ChildrenOf(daemon);
    receiver = c.size() == 1 ? c[0] : -1;
    return receiver > 0 && ChildrenOf(receiver).size() == 2;
  })) << B().Log();

  for (size_t left = conns.size(); left-- > 0;) {
    conns[left].reset();  // its child reads the end of the stream and ends
    EXPECT_TRUE(WaitFor([&] { return ChildrenOf(receiver).size() == left; }))
        << left << " connections left; children of the receiver: " << ChildrenOf(receiver).size() << "\n"
        << B().Log();
  }
  EXPECT_EQ(Count(B().Log(), "Failed to recv: closed by peer"), 2u) << B().Log();
  EXPECT_EQ(ParentOf(receiver), daemon);  // still there, serving the next one
  const DYO_MSG m = Record(1, kSnA, DYOCmd::Test, 0, "after the reaping");
  UniqueFd next = ConnectFrom(A(), kAddressA, kAddressB);
  ASSERT_TRUE(next.valid());
  ASSERT_TRUE(SendAll(next.get(), Seal(m).data(), link::kFrameSize));
  const auto got = Take(B(), DYO_QUEUE_MGR_REQUEST);
  ASSERT_TRUE(got) << B().Log();
  EXPECT_STREQ(got->data, "after the reaping");
}

TEST_F(PeerLink, WaitingRecordsComeBackWithResultZeroWhenThePartnerHandlerIsLost) {
  SetStatus(A(), DYO_NODE_LOCAL, DYO_STATUS_IS_REMOTE_HANDLER_READY, "yes");
  StartDaemon(B());
  StartDaemon(A());
  ASSERT_TRUE(LogHas(A(), "Success to connect remote")) << A().Log();
  // The sender saw the partner's handler ready with its first record.
  ASSERT_TRUE(TakeCommand(B(), DYO_QUEUE_HEARTBEAT, DYOCmd::NetHeartbeat));

  SetStatus(A(), DYO_NODE_LOCAL, DYO_STATUS_IS_REMOTE_HANDLER_READY, "no");
  const DYO_MSG in_hand = Record(1, kSnA, DYOCmd::AskRemoteInfo, 1, "first, in hand");
  const DYO_MSG queued = Record(1, kSnA, DYOCmd::GetRemoteInfo, 1, "second, queued");
  const DYO_MSG no_wait = Record(1, kSnA, DYOCmd::SendLogToRemote, 0, "fire and forget");
  const DYO_MSG partner_reply = Record(0, kSnB, DYOCmd::LoadNodeInfo, 1, "reply for the partner");
  {
    ScopedRoot root(A());
    A().InNamespaces([&] {
      for (const auto* m : {&in_hand, &queued, &no_wait, &partner_reply})
        DYOSendMsgToQueue(DYO_QUEUE_TO_REMOTE, m);
    });
  }
  ASSERT_TRUE(LogHas(A(), "Restart communication due to remote HB all lost")) << A().Log();
  std::vector<DYO_MSG> back;
  while (auto m = Take(A(), DYO_QUEUE_FROM_REMOTE, back.size() < 2 ? 5s : 500ms)) back.push_back(*m);
  ASSERT_FALSE(back.empty()) << A().Log();
  ASSERT_LE(back.size(), 2u) << A().Log();
  for (size_t i = 0; i < back.size(); ++i) {
    const DYO_MSG& want = i == 0 ? in_hand : queued;
    EXPECT_EQ(back[i].msgIdn, want.msgIdn);
    EXPECT_EQ(back[i].result, 0);
    EXPECT_EQ(back[i].isRequest, 0);
    EXPECT_STREQ(back[i].data, want.data);
  }
  // The fail-back drains what is queued when the cycle restarts. Under load
  // the test may put the second record on the queue only after that drain:
  // it then still waits there (neither lost nor sent) for the next restart.
  if (back.size() == 1) {
    const auto waiting = Take(A(), DYO_QUEUE_TO_REMOTE, 500ms);
    ASSERT_TRUE(waiting) << A().Log();
    EXPECT_EQ(waiting->msgIdn, queued.msgIdn);
  }
  EXPECT_FALSE(TakeCommand(B(), DYO_QUEUE_MGR_REQUEST, DYOCmd::AskRemoteInfo, 300ms));
}

TEST_F(PeerLink, TheSenderRotatesOverTheRemoteAddresses) {
  // Three addresses of B; nothing listens on B at first, so every connect is
  // refused at once.
  ASSERT_TRUE(hosts_->link().AddAddress(B(), "169.254.1.12/16"));
  ASSERT_TRUE(hosts_->link().AddAddress(B(), "169.254.1.13/16"));
  SetLinkStatus(A(), kAddressA, "169.254.1.12", "169.254.1.12,169.254.1.13,169.254.1.2", kSnB);
  StartDaemon(A());
  ASSERT_TRUE(LogHas(A(), "current try:2/3, retry times:2, 169.254.1.2")) << A().Log();
  // Attempts go on (about two a second here) without filling the log.
  usleep(2000000);
  StartDaemon(B());
  ASSERT_TRUE(LogHas(A(), "Success to connect remote", 20s)) << A().Log();
  const std::string log = A().Log();
  const size_t t0 = log.find("current try:0/3, retry times:0, 169.254.1.12");
  const size_t t1 = log.find("current try:1/3, retry times:1, 169.254.1.13");
  const size_t t2 = log.find("current try:2/3, retry times:2, 169.254.1.2");
  ASSERT_NE(t0, std::string::npos) << log;
  EXPECT_LT(t0, t1);
  EXPECT_LT(t1, t2);
  EXPECT_EQ(Count(log, "Failed to connect remote"), 3u) << log;
}

// An independent check of the frame: captured on the link, the block after
// the prefix opens with the openssl command and the key file's values, and
// holds the 32 random bytes, the record and its MAC.
TEST_F(PeerLink, ACapturedFrameOpensWithTheOpensslCommandAndTheKeyFile) {
  if (access("/usr/bin/openssl", X_OK) != 0) GTEST_SKIP() << "needs the openssl command";
  const std::string key = "00112233445566778899aabbccddeeff";
  const std::string iv = "0f0e0d0c0b0a09080706050403020100";
  const std::string mac(64, 'a');
  for (Host* h : {&A(), &B()}) {
    const std::string path = h->Path("/usr/kivo/etc/kivodyo/dyo_link.key");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "aes_key=\"" << key << "\"\naes_iv=\"" << iv << "\"\nmac_key=\"" << mac << "\"\n";
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  }
  // B is played by the test: it listens where B's receiver would.
  UniqueFd listener;
  B().InNamespaces([&] {
    listener.reset(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    inet_pton(AF_INET, kAddressB, &a.sin_addr);
    if (bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener.get(), 1) != 0)
      listener.reset();
  });
  ASSERT_TRUE(listener.valid());
  StartDaemon(A());
  const DYO_MSG sent = Record(1, kSnA, DYOCmd::AskRemoteInfo, 1, "checked with openssl");
  ASSERT_TRUE(Put(A(), DYO_QUEUE_TO_REMOTE, sent));

  pollfd p{listener.get(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 10000), 1) << A().Log();
  UniqueFd conn(accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  ASSERT_TRUE(conn.valid());
  std::vector<uint8_t> stream(2 * link::kFrameSize);
  size_t have = 0;
  while (have < stream.size()) {
    ASSERT_EQ(poll(std::array<pollfd, 1>{pollfd{conn.get(), POLLIN, 0}}.data(), 1, 10000), 1);
    const ssize_t n = recv(conn.get(), stream.data() + have, stream.size() - have, 0);
    ASSERT_GT(n, 0);
    have += static_cast<size_t>(n);
  }
  // The first frame is the sender's own heartbeat; the second is ours.
  testing::TempRoot tmp;
  tmp.WriteFile("/block.enc", std::string(reinterpret_cast<const char*>(stream.data()) + link::kFrameSize +
                                              link::kFramePrefixSize,
                                          link::kBlockSize));
  ExecOptions opts;
  opts.resolve_in_root = false;
  opts.capture_output = true;
  ExecResult r;
  ASSERT_EQ(Exec({"/usr/bin/openssl", "enc", "-d", "-aes-128-cbc", "-nopad", "-K", key, "-iv", iv, "-in",
                  tmp.Path("/block.enc"), "-out", tmp.Path("/block.dec")},
                 &r, opts),
            0)
      << r.output;
  const std::string block = tmp.ReadFile("/block.dec");
  ASSERT_EQ(block.size(), link::kBlockSize);
  EXPECT_EQ(std::memcmp(block.data() + link::kRandomLeadIn, &sent, sizeof sent), 0);
  EXPECT_EQ(block.substr(link::kMacOffset + link::kMacSize),
            std::string(link::kBlockSize - link::kMacOffset - link::kMacSize, '\0'));
}

}  // namespace
}  // namespace dyo::sim
