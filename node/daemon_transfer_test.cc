// The daemon transfer over loopback and the checks of the received archive.
#include "node/daemon_transfer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "messaging/datagram_mac.h"
#include "node/daemon_archive.h"
#include "node/version_packet.h"
#include "platform/exec.h"
#include "platform/testing/temp_root.h"
#include "updater/bootpart/cksum.h"

namespace dyo::version {
namespace {

using dyo::testing::TempRoot;
using dyo::testing::WaitFor;
namespace fs = std::filesystem;

// The installed daemon inside the temp root, which the server packs for each connection.
constexpr char kDaemon[] = "/usr/kivo/kivodyo/bin/kivo_dyo_daemon_static";

// Only the enclosure id matters to the transfer. The server compares the partner's id with its
// own, and the other members return fixed values.
class ChassisFacts : public NodeFacts {
 public:
  std::optional<std::string> Serial() override { return "SN"; }
  std::optional<std::string> EnclosureId() override { return enclosure; }
  int DaemonVersion() override { return 1; }
  bool LocalActive() override { return false; }
  std::optional<LinkLists> HostLinks() override { return LinkLists{}; }
  std::string AddressToUse(const LinkLists&, const std::string& a) override { return a; }
  bool SetRouting(const LinkLists&) override { return true; }
  int FlashModeReboot() override { return -1; }
  void Console(const char*) override {}
  int UpdateDaemon(const std::string&, const std::string&) override { return -1; }
  int UpdateDaemonNew(const std::string&, const std::string&, int) override { return -1; }
  std::string enclosure = "CHASSIS-1";
};

// Binding loopback port 0 lets the kernel choose a free port, which getsockname reads back into
// `*port`. The backlog is 1, and the results of the calls are not checked.
int ListeningSocket(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 1);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return fd;
}

class DaemonTransfer : public ::testing::Test {
 protected:
  // /bin/tar inside the root points at the host's tar so that packing finds it. The daemon is
  // 300000 'd' bytes plus a marker, about 300 KB, far above the 1000-byte cap used in the last
  // test.
  void SetUp() override {
    root_.MakeDir("/tmp/dyo");
    root_.MakeDir("/bin");
    fs::create_symlink("/usr/bin/tar", root_.Path("/bin/tar"));
    root_.WriteFile(kDaemon, std::string(300000, 'd') + "daemon-v50");
  }
  // Runs the real server on a free port while `fn` runs.
  void WithServer(const link::LinkKeys& keys, const std::function<void(int)>& fn) {
    // The socket listens before the server thread starts: a client that
    // connects at once is queued, never refused.
    int port = 0;
    const int lfd = ListeningSocket(&port);
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    // The options are {port, stop_fd, listen_fd}. The server uses the ready listening socket
    // instead of binding, and it watches the pipe's read end to know when to stop.
    std::thread t([&] { ServeDaemonFile(server_facts_, keys, {port, stop[0], lfd}); });
    fn(port);
    (void)!write(stop[1], "x", 1);
    t.join();
    close(stop[0]);
    close(stop[1]);
    close(lfd);
  }
  // Serves `bytes` once to the next client after reading its 32-byte id.
  void WithRawServer(const std::string& bytes, const std::function<void(int)>& fn) {
    // This stands in for a server on one connection only: it reads the id without checking it and
    // sends `bytes` verbatim, whatever they hold.
    int port = 0;
    const int lfd = ListeningSocket(&port);
    std::thread t([&] {
      const int c = accept(lfd, nullptr, nullptr);
      char id[32];
      (void)!read(c, id, sizeof id);
      // The client may hang up early (it refuses the stream): no SIGPIPE.
      (void)!send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      close(c);
    });
    fn(port);
    t.join();
    close(lfd);
  }
  // The stream a server sends for `archive`, MAC included.
  std::string Stream(const std::string& archive, const link::LinkKeys& keys) {
    // This rebuilds the exact stream the server sends: the 16-byte header from cksum, the archive
    // bytes, then the MAC over both.
    uint32_t crc;
    uint64_t size;
    EXPECT_TRUE(bootpart::CksumFile(archive, &crc, &size));
    DYO_DAEMON_FILE_INFO info{crc, size};
    std::string s(reinterpret_cast<const char*>(&info), sizeof info);
    std::ifstream in(archive, std::ios::binary);
    s += std::string(std::istreambuf_iterator<char>(in), {});
    const auto mac = link::MacOf(keys, {reinterpret_cast<const uint8_t*>(s.data()), s.size()});
    s.append(reinterpret_cast<const char*>(mac->data()), mac->size());
    return s;
  }
  std::string PackedArchive() {
    const std::string archive = root_.Path("/packed.tgz");
    EXPECT_TRUE(PackDaemonArchive(root_.Path(kDaemon), archive));
    return archive;
  }
  // stop_fd is -1 here because the client side never watches a stop pipe.
  bool Receive(int port, const std::string& dest) {
    return ReceiveDaemonArchive(client_facts_, keys_, "127.0.0.1", dest, {port, -1});
  }

  TempRoot root_{0.001};
  ChassisFacts server_facts_, client_facts_;
  // Both sides use the same default keys unless a test passes other keys to WithServer.
  const link::LinkKeys& keys_ = link::DefaultLinkKeys();
};

// The whole update: the archive arrives, the daemon is handed to the launcher
// (played here by a thread), and everything temporary is gone afterwards.
TEST_F(DaemonTransfer, UpdateHandsTheDaemonToTheLauncher) {
  std::string installed;
  WithServer(keys_, [&](int port) {
    // The request file appears only after the rename, so once it exists the ready daemon can be
    // read back.
    std::thread launcher([&] {
      if (WaitFor([&] { return root_.Exists("/tmp/dyo/restart_ha_mgr_daemon"); }))
        installed = root_.ReadFile("/tmp/dyo/kivo_dyo_daemon_static");
    });
    // A successful handoff still returns -1, because only a real restart would end the wait.
    EXPECT_EQ(UpdateAndRestartDaemon(client_facts_, keys_, "127.0.0.1", "50", {port, -1}), -1);
    launcher.join();
  });
  EXPECT_TRUE(installed == root_.ReadFile(kDaemon)) << root_.Log();
  EXPECT_NE(root_.ReadFile("/tmp/dyo/restart_ha_mgr_daemon").find("ha_mgr_daemon_version=\"50\""),
            std::string::npos);
  EXPECT_NE(root_.Log().find("Wait to restart ha mgr"), std::string::npos);
  EXPECT_FALSE(root_.Exists("/tmp/dyo/kivo_dyo_daemon_static"));
  // Only the restart request and lock files may remain in /tmp/dyo; the work directory, archive
  // and ready daemon must be gone.
  for (const auto& e : fs::directory_iterator(root_.Path("/tmp/dyo"))) {
    const std::string name = e.path().filename();
    EXPECT_TRUE(name == "restart_ha_mgr_daemon" || name.ends_with(".lock")) << "left behind: " << name;
  }
}

// In the first run the server refuses the foreign enclosure id before sending anything. In the
// second run the enclosure matches, but the server's MAC key differs by one bit.
TEST_F(DaemonTransfer, ServerOfAnotherChassisOrKeyChangesNothing) {
  server_facts_.enclosure = "CHASSIS-2";
  WithServer(keys_, [&](int port) {
    EXPECT_EQ(UpdateAndRestartDaemon(client_facts_, keys_, "127.0.0.1", "50", {port, -1}), -1);
  });
  server_facts_.enclosure = "CHASSIS-1";
  link::LinkKeys other = keys_;
  // Flipping bit 6 of byte 5 is enough to make every MAC the server produces fail at the client.
  other.mac_key[5] ^= 0x40;
  WithServer(other, [&](int port) {
    EXPECT_EQ(UpdateAndRestartDaemon(client_facts_, keys_, "127.0.0.1", "50", {port, -1}), -1);
  });
  EXPECT_FALSE(root_.Exists("/tmp/dyo/restart_ha_mgr_daemon"));
  EXPECT_NE(root_.Log().find("failed authentication"), std::string::npos);
}

// A partner that hangs up in the middle of the archive fails only its own
// connection: the server (here a thread of this process, so a SIGPIPE would
// end the test) serves the next partner whole.
TEST_F(DaemonTransfer, ServerOutlivesAPartnerThatHangsUp) {
  // The first client reads only the header and then resets the connection. This leaves the server
  // writing the body into a dead socket.
  WithServer(keys_, [&](int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    char id[32] = "CHASSIS-1";
    ASSERT_EQ(send(fd, id, sizeof id, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof id));
    DYO_DAEMON_FILE_INFO info{};
    ASSERT_EQ(recv(fd, &info, sizeof info, MSG_WAITALL), static_cast<ssize_t>(sizeof info));
    // With linger on and a timeout of 0, close sends a reset instead of a FIN.
    const linger hard{1, 0};  // reset, not an orderly close
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    close(fd);
    // A second, normal client must still receive the whole archive from the same server thread.
    EXPECT_TRUE(Receive(port, root_.Path("/tmp/dyo/in.tgz"))) << root_.Log();
  });
}

TEST_F(DaemonTransfer, DamagedStreamsAreRefused) {
  const std::string good = Stream(PackedArchive(), keys_);
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"one byte changed",
       [&] {
         std::string s = good;
         // One bit is flipped 100 bytes into the archive body, past the header, so only the MAC
         // can catch it.
         s[sizeof(DYO_DAEMON_FILE_INFO) + 100] ^= 1;
         return s;
       }()},
      {"cut before the announced size", good.substr(0, good.size() / 2)},
      {"no trailer", good.substr(0, good.size() - 32)},
      {"header only half", good.substr(0, 8)},
      {"size above the cap",
       [&] {
         std::string s = good;
         const uint64_t big = kMaxDaemonArchiveSize + 1;
         // This overwrites the header's size field at offset 8 with a value one above the cap.
         memcpy(&s[8], &big, sizeof big);
         return s;
       }()},
  };
  // Each case gets a fresh destination because the receiver creates the file with O_EXCL.
  for (const Case& c : cases) {
    const std::string dest = root_.Path("/tmp/dyo/in.tgz");
    unlink(dest.c_str());
    WithRawServer(c.bytes, [&](int port) { EXPECT_FALSE(Receive(port, dest)) << c.what; });
  }
  unlink(root_.Path("/tmp/dyo/in.tgz").c_str());
  // The undamaged stream is accepted, so each refusal above comes from its damage alone.
  WithRawServer(good, [&](int port) { EXPECT_TRUE(Receive(port, root_.Path("/tmp/dyo/in.tgz"))); });
}

// Archives that must never be unpacked, made with the real tar.
TEST_F(DaemonTransfer, UnpackRefusesAnythingButTheTwoCopies) {
  const std::string src = root_.Path("/src");
  fs::create_directories(src + "/sub");
  auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(src + "/" + name) << content;
  };
  write(kMgrCopyName, "same");
  write(kCommCopyName, "same");
  write("other", "x");
  // An archived symlink to a system file, used below under an expected member name.
  fs::create_symlink("/etc/passwd", src + "/link");
  struct Case {
    const char* what;
    std::vector<std::string> tar_args;
    bool ok;
  } cases[] = {
      {"the two copies", {kMgrCopyName, kCommCopyName}, true},
      {"one copy only", {kMgrCopyName}, false},
      {"an extra member", {kMgrCopyName, kCommCopyName, "other"}, false},
      {"a directory", {kMgrCopyName, kCommCopyName, "sub"}, false},
      {"a link under an expected name",
       {"--transform=s/^link$/" + std::string(kCommCopyName) + "/", kMgrCopyName, "link"},
       false},
      {"a path climbing out", {"--transform=s/^other$/..\\/x/", kMgrCopyName, kCommCopyName, "other"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string archive = root_.Path("/a" + std::to_string(n) + ".tgz");
    std::vector<std::string> argv = {"/usr/bin/tar", "-zcf", archive, "-C", src};
    argv.insert(argv.end(), c.tar_args.begin(), c.tar_args.end());
    ExecOptions o;
    o.resolve_in_root = false;
    ASSERT_EQ(Exec(argv, nullptr, o), 0) << c.what;
    const std::string dir = root_.Path("/out" + std::to_string(n++));
    // The cap is 1 << 20 (1 MiB), above every member here, so only the rule being tested can
    // refuse the archive.
    EXPECT_EQ(UnpackDaemonArchive(archive, dir, 1 << 20), c.ok) << c.what;
  }
  EXPECT_FALSE(root_.Exists("/x"));
  // Both names are present now, but their contents differ, which breaks the rule that the two
  // copies must be identical.
  write(kCommCopyName, "different");
  const std::string archive = root_.Path("/diff.tgz");
  ExecOptions o;
  o.resolve_in_root = false;
  ASSERT_EQ(Exec({"/usr/bin/tar", "-zcf", archive, "-C", src, kMgrCopyName, kCommCopyName}, nullptr, o), 0);
  EXPECT_FALSE(UnpackDaemonArchive(archive, root_.Path("/outdiff"), 1 << 20));
  // The cap is 1000 bytes, while the packed daemon is about 300 KB, so the member size check
  // refuses it.
  EXPECT_FALSE(UnpackDaemonArchive(PackedArchive(), root_.Path("/outsmall"), 1000));  // member above the cap
}

}  // namespace
}  // namespace dyo::version
