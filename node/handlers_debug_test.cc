// GetPassiveDebugDat (41) between two node roots on loopback: the requester's
// destination checks, one collection at a time, the partner's private
// collection served once, and a return pass that stores nothing it should
// not.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "core/kv_file.h"
#include "messaging/dyo_msg.h"
#include "messaging/link_key_testing.h"
#include "node/command_table.h"
#include "node/debug_collect.h"
#include "node/file_transfer.h"
#include "node/mgr_handlers.h"
#include "platform/exec.h"
#include "platform/paths.h"
#include "platform/testing/temp_root.h"
#include "platform/unique_fd.h"

namespace {

namespace fs = std::filesystem;
using dyo::testing::TempRoot;
using dyo::testing::WaitFor;

constexpr char kHaConf[] = "/usr/kivo/etc/kivodyo/ha.conf";
constexpr char kHaStatus[] = "/tmp/dyo/ha.status";
constexpr char kSnA[] = "NODEA0001";
constexpr char kSnB[] = "NODEB0001";

// The node's log collector and passive script: the collector puts the
// node's log into DIR and fails when it cannot.
constexpr char kCollector[] =
    "#!/bin/sh\nmkdir -p \"$DYO_ROOT$1\" && cp \"$DYO_ROOT/node.log\" \"$DYO_ROOT$1/node.log\"\n";
constexpr char kPassiveScript[] = "#!/bin/sh\n[ \"$1\" = write_log_to_kivoboot3 ]\n";

std::string Tool(const char* name) {
  for (const char* dir : {"/usr/bin/", "/bin/"})
    if (access((std::string(dir) + name).c_str(), X_OK) == 0) return std::string(dir) + name;
  return "";
}

// Holds 127.0.0.1:7302 (the transfer port) as a listener; invalid when
// something else already does.
dyo::UniqueFd HoldTransferPort() {
  return dyo::transfer::ListenForPartner({"127.0.0.1", "127.0.0.1"}, dyo::transfer::kFileTransferPort);
}

class DebugCollect : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* node : {"A", "B"}) {
      const std::string n(node);
      root_.MakeDir("/" + n + "/tmp/dyo");
      root_.WriteFile("/" + n + "/proc/sys/kernel/kivo_serial", std::string(n == "A" ? kSnA : kSnB) + "\n");
      root_.WriteFile("/" + n + "/proc/sys/kernel/kivo_install_flag", "0");
      root_.MakeDir("/" + n + "/dev/kivoboot3");
      Set(node, kHaConf, "sn0", kSnA);
      Set(node, kHaConf, "sn1", kSnB);
      Set(node, kHaStatus, "is_remote_alive_by_net", "yes");
      root_.WriteFile("/" + n + "/tmp/dyo/marker", "status of " + n);
      root_.WriteFile("/" + n + "/node.log", "log of " + n);
      root_.WriteFile("/" + n + "/usr/kivo/bin/log_collector.sh", kCollector);
      root_.WriteFile("/" + n + "/usr/kivo/etc.defaults/kivodyo/DYOPassive.sh", kPassiveScript);
      fs::permissions(root_.Path("/" + n + "/usr/kivo/bin/log_collector.sh"), fs::perms::owner_all);
      fs::permissions(root_.Path("/" + n + "/usr/kivo/etc.defaults/kivodyo/DYOPassive.sh"),
                      fs::perms::owner_all);
      root_.MakeDir("/" + n + "/bin");
      // No mount tool: the boot partition is not mounted here, which the
      // handler only logs.
      for (const char* tool : {"cp", "tar"})
        fs::create_symlink(Tool(tool), root_.Path("/" + n + "/bin/" + tool));
      // Both ends of the cluster link on loopback.
      Set(node, kHaStatus, "local_host_dyo_IP", "127.0.0.1");
      Set(node, kHaStatus, "remote_host_dyo_IP", "127.0.0.1");
      Set(node, kHaStatus, "current_comm_ip", "127.0.0.1");
      root_.MakeDir("/" + n + "/var/debug/out");
    }
  }

  void ActAs(const char* node) { setenv("DYO_ROOT", (root_.dir() + "/" + node).c_str(), 1); }
  void Set(const char* node, const char* path, const char* key, const char* value) {
    const std::string file = root_.Path(std::string("/") + node + path);
    if (!fs::exists(file)) root_.WriteFile(std::string("/") + node + path, "");
    ASSERT_EQ(KLIBCFileSetKeyValue(file.c_str(), key, value, "%s=\"%s\"\n"), 1);
  }

  static std::unique_ptr<DYO_MSG> Request(const std::string& destination, int64_t idn = 1) {
    auto m = std::make_unique<DYO_MSG>();
    m->msgIdn = idn;
    m->sendTime = 1000 + idn;
    m->isRequest = 1;
    m->waitResponse = 1;
    m->commandType = 41;
    std::strcpy(m->sn, kSnA);
    std::strcpy(m->data, destination.c_str());
    m->dataSize = static_cast<uint32_t>(destination.size() + 1);
    return m;
  }
  static std::string Reason(const DYO_MSG& m) { return std::string(m.data, strnlen(m.data, m.dataSize)); }

  // Origin on A, peer on B, return on A.
  struct Trip {
    int origin = 99, peer = 99, back = 99;
  };
  Trip RoundTrip(DYO_MSG* m) {
    Trip t;
    ActAs("A");
    t.origin = DYOHandleGetPassiveDebugDat(m);
    if (t.origin != 0 || m->sendToRemote != 1) return t;
    m->sendToRemote = 0;
    ActAs("B");
    t.peer = DYOHandleGetPassiveDebugDat(m);
    m->result = t.peer == 0 ? 1 : 0;
    m->isRequest = 0;
    ActAs("A");
    t.back = DYOHandleGetPassiveDebugDat(m);
    return t;
  }

  // The names inside the archive.
  std::string List(const std::string& archive) {
    dyo::ExecResult r;
    dyo::ExecOptions o;
    o.capture_output = true;
    o.resolve_in_root = false;
    dyo::Exec({Tool("tar"), "-tzvf", archive}, &r, o);
    return r.output;
  }

  // B's private collection directories left in its /tmp.
  int PrivateDirsOfB() {
    int n = 0;
    for (const auto& e : fs::directory_iterator(root_.Path("/B/tmp")))
      n += e.path().filename().string().starts_with("dyo_debug.");
    return n;
  }

  TempRoot root_{0.01};
  const dyo::link::LinkKeys keys_ = dyo::link::GiveNodeKey(root_, {"/A", "/B"});
};

// The archive of the partner's logs and /tmp/dyo lands in the destination
// the requester named, next to the requester's own /tmp/dyo; the partner's
// private directory is gone once it was served.
TEST_F(DebugCollect, PartnerArchiveArrives) {
  dyo::UniqueFd probe = HoldTransferPort();
  if (!probe.valid()) GTEST_SKIP() << "the transfer port is in use on this machine";
  probe.reset();
  root_.WriteFile("/B/tmp/dyo/link_target_outside", "");
  fs::create_symlink("/etc", root_.Path("/B/tmp/dyo/etc_link"));
  auto req = Request("/var/debug/out");
  const Trip m = RoundTrip(req.get());
  EXPECT_EQ(m.origin, 0) << root_.Log();
  EXPECT_EQ(m.peer, 0) << root_.Log();
  EXPECT_EQ(m.back, 0) << root_.Log();
  EXPECT_EQ(root_.ReadFile("/A/var/debug/out/tmp/dyo/marker"), "status of A");
  const std::string listed = List(root_.Path("/A/var/debug/out/passive_debug.dat"));
  EXPECT_NE(listed.find("debug_dat/node.log"), std::string::npos) << listed;
  EXPECT_NE(listed.find("debug_dat/tmp/dyo/marker"), std::string::npos) << listed;
  // A link is packed as a link, not as what it points to.
  EXPECT_NE(listed.find("debug_dat/tmp/dyo/etc_link -> /etc"), std::string::npos) << listed;
  EXPECT_FALSE(root_.Exists("/A/tmp/dyo/debug_collect.pending"));
  EXPECT_TRUE(WaitFor([&] { return PrivateDirsOfB() == 0; }));
  EXPECT_EQ(root_.ReadFile("/A/proc/sys/kernel/kivo_install_flag"), "0");
}

// Destinations that are not a plain absolute directory of root are refused
// before anything is collected or forwarded, with the reason for the
// requester.
TEST_F(DebugCollect, DestinationsRefused) {
  root_.WriteFile("/A/var/debug/file", "");
  fs::create_symlink(root_.Path("/A/var/debug/out"), root_.Path("/A/var/debug/link"));
  const struct {
    const char* destination;
    const char* reason;
  } cases[] = {
      {"", "no destination"},
      {"var/debug/out", "absolute"},
      {"/var/debug/out/../../etc", ". or .."},
      {"/var/debug/link", "not a directory"},
      {"/var/debug/file", "not a directory"},
      {"/var/debug/none", "not a directory"},
  };
  ActAs("A");
  for (const auto& c : cases) {
    auto m = Request(c.destination);
    EXPECT_EQ(DYOHandleGetPassiveDebugDat(m.get()), -1) << c.destination;
    EXPECT_EQ(m->sendToRemote, 0) << c.destination;
    EXPECT_NE(Reason(*m).find(c.reason), std::string::npos) << c.destination << ": " << Reason(*m);
  }
  EXPECT_FALSE(root_.Exists("/A/tmp/dyo/debug_collect.pending"));
  EXPECT_FALSE(root_.Exists("/A/var/debug/out/tmp"));
}

// A second request while one is in progress is refused; an abandoned one
// (older than the collection's wait) is replaced.
TEST_F(DebugCollect, OneCollectionAtATime) {
  ActAs("A");
  auto first = Request("/var/debug/out", 1);
  ASSERT_EQ(DYOHandleGetPassiveDebugDat(first.get()), 0) << root_.Log();
  EXPECT_EQ(first->sendToRemote, 1);
  auto second = Request("/var/debug/out", 2);
  EXPECT_EQ(DYOHandleGetPassiveDebugDat(second.get()), -1);
  EXPECT_NE(Reason(*second).find("in progress"), std::string::npos) << Reason(*second);

  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  fs::last_write_time(root_.Path("/A/tmp/dyo/debug_collect.pending"), old);
  auto third = Request("/var/debug/out", 3);
  EXPECT_EQ(DYOHandleGetPassiveDebugDat(third.get()), 0) << root_.Log();
}

// The return pass fetches only for the collection it belongs to, and stores
// nothing when the partner failed, whatever destination its answer names.
TEST_F(DebugCollect, ReturnPassStoresNothingItShouldNot) {
  ActAs("A");
  auto m = Request("/var/debug/out", 5);
  ASSERT_EQ(DYOHandleGetPassiveDebugDat(m.get()), 0);

  // An answer to another request: refused, the collection stays pending.
  auto stray = Request("/var/debug/out", 6);
  stray->isRequest = 0;
  stray->result = 1;
  EXPECT_EQ(DYOHandleGetPassiveDebugDat(stray.get()), -1);
  EXPECT_TRUE(root_.Exists("/A/tmp/dyo/debug_collect.pending"));

  // The partner failed; its answer names another place.
  m->isRequest = 0;
  m->result = 0;
  std::strcpy(m->data, "/etc");
  m->dataSize = 5;
  EXPECT_EQ(DYOHandleGetPassiveDebugDat(m.get()), -1);
  EXPECT_NE(Reason(*m).find("could not collect"), std::string::npos);
  EXPECT_FALSE(root_.Exists("/A/var/debug/out/passive_debug.dat"));
  EXPECT_FALSE(root_.Exists("/A/etc/passive_debug.dat"));
  EXPECT_FALSE(root_.Exists("/A/tmp/dyo/debug_collect.pending"));
}

// The partner's pass fails, leaving no private directory, when its log
// collector fails or the transfer port is taken (reported, not hidden in a
// child).
TEST_F(DebugCollect, PartnerFailuresLeaveNothing) {
  ActAs("B");
  root_.WriteFile("/B/usr/kivo/bin/log_collector.sh", "#!/bin/sh\nexit 1\n");
  auto m = Request("/var/debug/out");
  EXPECT_EQ(DYOHandleGetPassiveDebugDat(m.get()), -1);
  EXPECT_NE(root_.Log().find("Failed to collect debug dat"), std::string::npos);
  EXPECT_EQ(PrivateDirsOfB(), 0);

  root_.WriteFile("/B/usr/kivo/bin/log_collector.sh", kCollector);
  dyo::UniqueFd held = HoldTransferPort();  // ours, or someone else's: taken either way
  m = Request("/var/debug/out");
  EXPECT_EQ(DYOHandleGetPassiveDebugDat(m.get()), -1);
  EXPECT_NE(root_.Log().find("Failed to bind"), std::string::npos);
  EXPECT_EQ(PrivateDirsOfB(), 0);
}

}  // namespace
