// The file transfer over loopback: what arrives, what is refused, and how the
// server keeps to its partner and its bounds.
#include "node/file_transfer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "messaging/link_key_testing.h"
#include "node/file_transfer_testing.h"
#include "node/loopback_testing.h"
#include "platform/testing/temp_root.h"

namespace dyo::transfer {
namespace {

using dyo::testing::ConnectFrom;
using dyo::testing::PortOf;
using dyo::testing::TempRoot;
using dyo::testing::WaitFor;
namespace fs = std::filesystem;

constexpr char kPartner[] = "127.0.0.1";
constexpr char kForeign[] = "127.0.0.2";

// Everything the peer sends until it closes (bounded by a receive time-out).
std::string ReadAll(int fd) {
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

ServeOptions Waiting(double nominal_seconds) {
  ServeOptions options;
  options.accept_wait = Duration(nominal_seconds);
  return options;
}

class FileTransfer : public ::testing::Test {
 protected:
  void SetUp() override { root_.MakeDir("/tmp/dyo"); }

  // The stream a genuine server sends for `content` with `keys`.
  static std::string Stream(const std::string& content, const link::LinkKeys& keys) {
    return testing::SealedStream(content, keys);
  }

  // Sends `bytes` to the next client, then closes.
  bool ReceiveFromRaw(const std::string& bytes, const std::string& dest) {
    UniqueFd lfd = ListenForPartner({kPartner, kPartner}, 0);
    EXPECT_TRUE(lfd.valid());
    const int port = PortOf(lfd.get());
    std::thread t([&] {
      const int c = accept(lfd.get(), nullptr, nullptr);
      (void)!send(c, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      close(c);
    });
    const bool ok = ReceiveFile(kPartner, dest, keys_, port, kMax);
    t.join();
    return ok;
  }

  // Only `name` (or nothing) is left in the destination's directory.
  void ExpectOnly(const std::string& name, const char* what) {
    for (const auto& e : fs::directory_iterator(root_.Path("/in")))
      EXPECT_EQ(e.path().filename().string(), name) << what << ": left behind";
  }

  static constexpr uint64_t kMax = 1 << 20;
  TempRoot root_{0.01};
  const link::LinkKeys keys_ = link::GiveNodeKey(root_);
};

// Files of every size that matters arrive whole, and the server sends to the
// partner's address, each over the real server.
TEST_F(FileTransfer, FilesArriveWhole) {
  std::string big(300000, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  for (const std::string& content : {std::string(), std::string("x"), big}) {
    root_.WriteFile("/out/file", content);
    root_.MakeDir("/in");
    UniqueFd lfd = ListenForPartner({kPartner, kPartner}, 0);
    ASSERT_TRUE(lfd.valid());
    const int port = PortOf(lfd.get());
    bool served = false;
    std::thread t([&] { served = ServeFileOnce(lfd.get(), kPartner, root_.Path("/out/file"), keys_); });
    EXPECT_TRUE(ReceiveFile(kPartner, root_.Path("/in/file"), keys_, port)) << root_.Log();
    t.join();
    EXPECT_TRUE(served) << content.size();
    EXPECT_TRUE(root_.ReadFile("/in/file") == content) << content.size();
    EXPECT_EQ(fs::status(root_.Path("/in/file")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    ExpectOnly("file", "good transfer");
    fs::remove_all(root_.Path("/in"));
  }
}

// A stream that is altered, cut, forged or oversized leaves nothing at the
// destination (not even a part under a temporary name), and an older file
// there stays as it was.
TEST_F(FileTransfer, DamagedOrForgedStreamsLeaveNothing) {
  const std::string content(5000, 'a');
  const std::string good = Stream(content, keys_);
  link::LinkKeys other = keys_;
  other.mac_key[3] ^= 0x10;
  auto altered = [&](size_t at) {
    std::string s = good;
    s[at] ^= 1;
    return s;
  };
  auto header = [](const std::string& text) {
    std::string h(kSizeHeaderSize, '\0');
    h.replace(0, text.size(), text);
    return h;
  };
  const struct {
    const char* what;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"one byte of the file changed", altered(kSizeHeaderSize + 100), "failed authentication"},
      {"a smaller size announced", altered(0), "failed authentication"},
      {"a larger size announced", altered(1), "Failed to read()"},
      {"sealed with another key", Stream(content, other), "failed authentication"},
      {"no trailer", good.substr(0, good.size() - 32), "without its authentication"},
      {"cut in the file", good.substr(0, kSizeHeaderSize + 10), "Failed to read()"},
      {"cut in the header", good.substr(0, 10), "Failed to receive the pat size"},
      {"size above the cap", header(std::to_string(kMax + 1)), "refused"},
      {"size not a number", header("12ab"), "Failed to sscanf()"},
      {"text after the padding",
       [&] {
         std::string h = header("5");
         h[20] = 'z';
         return h;
       }(),
       "Failed to sscanf()"},
      {"empty header", header(""), "Failed to sscanf()"},
  };
  root_.WriteFile("/in/file", "older");
  for (const auto& c : cases) {
    const size_t logged = root_.Log().size();
    EXPECT_FALSE(ReceiveFromRaw(c.bytes, root_.Path("/in/file"))) << c.what;
    EXPECT_NE(root_.Log().find(c.message, logged), std::string::npos) << c.what << "\n" << root_.Log();
    EXPECT_EQ(root_.ReadFile("/in/file"), "older") << c.what;
    ExpectOnly("file", c.what);
  }
  EXPECT_TRUE(ReceiveFromRaw(good, root_.Path("/in/file")));
  EXPECT_EQ(root_.ReadFile("/in/file"), content);
}

// A connection from any address but the partner's is closed unanswered, and
// the server goes on waiting for the partner, who then gets the file.
TEST_F(FileTransfer, OnlyThePartnerIsServed) {
  root_.WriteFile("/out/file", "secret debug data");
  root_.MakeDir("/in");
  UniqueFd lfd = ListenForPartner({kPartner, kPartner}, 0);
  ASSERT_TRUE(lfd.valid());
  const int port = PortOf(lfd.get());
  bool served = false;
  std::thread t(
      [&] { served = ServeFileOnce(lfd.get(), kPartner, root_.Path("/out/file"), keys_, Waiting(1000)); });
  const int foreign = ConnectFrom(kForeign, port);
  ASSERT_GE(foreign, 0);
  EXPECT_EQ(ReadAll(foreign), "");
  close(foreign);
  EXPECT_TRUE(ReceiveFile(kPartner, root_.Path("/in/file"), keys_, port)) << root_.Log();
  t.join();
  EXPECT_TRUE(served);
  EXPECT_EQ(root_.ReadFile("/in/file"), "secret debug data");
  EXPECT_NE(root_.Log().find("Refused a file transfer connection from 127.0.0.2"), std::string::npos);
}

// With nobody connecting the server gives up after its wait.
TEST_F(FileTransfer, ServerWaitIsBounded) {
  root_.WriteFile("/out/file", "x");
  UniqueFd lfd = ListenForPartner({kPartner, kPartner}, 0);
  ASSERT_TRUE(lfd.valid());
  EXPECT_FALSE(ServeFileOnce(lfd.get(), kPartner, root_.Path("/out/file"), keys_, Waiting(5)));
  EXPECT_NE(root_.Log().find("no connection from the partner in time"), std::string::npos);
}

// The serving child: a port in use is reported to the caller before any
// child starts; a started child serves the partner once, runs its completion
// step and ends, leaving the port free.
TEST_F(FileTransfer, DetachedServer) {
  root_.WriteFile("/out/file", "archive");
  UniqueFd busy = ListenForPartner({kPartner, kPartner}, 0);
  ASSERT_TRUE(busy.valid());
  const int port = PortOf(busy.get());
  const std::string done = root_.Path("/out/done");
  auto completion = [&](bool sent) {
    FILE* f = std::fopen(done.c_str(), "w");
    std::fputs(sent ? "sent" : "failed", f);
    std::fclose(f);
  };
  ServeOptions options = Waiting(1000);
  options.port = port;
  options.ends = ClusterEnds{kPartner, kPartner};
  EXPECT_EQ(ServeFileInDetachedChild(root_.Path("/out/file"), completion, options), -1);
  EXPECT_NE(root_.Log().find("Failed to bind"), std::string::npos);
  EXPECT_FALSE(root_.Exists("/out/done"));
  busy.reset();

  ASSERT_EQ(ServeFileInDetachedChild(root_.Path("/out/file"), completion, options), 0);
  root_.MakeDir("/in");
  EXPECT_TRUE(ReceiveFile(kPartner, root_.Path("/in/file"), keys_, port)) << root_.Log();
  EXPECT_EQ(root_.ReadFile("/in/file"), "archive");
  ASSERT_TRUE(WaitFor([&] { return root_.ReadFile("/out/done") == "sent"; }));
  EXPECT_TRUE(WaitFor([&] { return ListenForPartner({kPartner, kPartner}, port).valid(); }));
}

// The server binds this node's cluster address that pairs with the
// partner's address in use, from the status store.
TEST_F(FileTransfer, ClusterEndsFromTheStatusStore) {
  root_.WriteFile("/proc/sys/kernel/kivo_serial", "NODEA0001\n");
  root_.WriteFile("/usr/kivo/etc/kivodyo/ha.conf", "sn0=\"NODEA0001\"\nsn1=\"NODEB0001\"\n");
  EXPECT_FALSE(CurrentClusterEnds());
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_DYO_IP, "169.254.1.1,169.254.2.1,169.254.3.1"), 0);
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_HOST_DYO_IP, "169.254.1.2,169.254.2.2,169.254.3.2"),
            0);
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_CURRENT_COMM_IP, "169.254.2.2"), 0);
  const auto ends = CurrentClusterEnds();
  ASSERT_TRUE(ends);
  EXPECT_EQ(ends->local, "169.254.2.1");
  EXPECT_EQ(ends->partner, "169.254.2.2");
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_CURRENT_COMM_IP, "10.0.0.9"), 0);
  EXPECT_FALSE(CurrentClusterEnds());
}

// A partner in its boot procedure has sent no status yet: this node's end is
// the cluster address its routing reaches the partner from.
TEST_F(FileTransfer, ClusterEndsOfABootingPartnerFollowTheRoute) {
  root_.WriteFile("/proc/sys/kernel/kivo_serial", "NODEA0001\n");
  root_.WriteFile("/usr/kivo/etc/kivodyo/ha.conf", "sn0=\"NODEA0001\"\nsn1=\"NODEB0001\"\n");
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_CURRENT_COMM_IP, "127.0.0.1"), 0);
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_DYO_IP, "169.254.1.1,127.0.0.1"), 0);
  const auto ends = CurrentClusterEnds();
  ASSERT_TRUE(ends);
  EXPECT_EQ(ends->local, "127.0.0.1");
  EXPECT_EQ(ends->partner, "127.0.0.1");
  // The route's address is none of this node's cluster addresses.
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_DYO_IP, "169.254.1.1,169.254.2.1"), 0);
  EXPECT_FALSE(CurrentClusterEnds());
}

}  // namespace
}  // namespace dyo::transfer
