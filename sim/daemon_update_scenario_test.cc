// The daemon version check of the boot procedure in the chassis: two nodes
// with the same daemon boot on without a transfer; when node A carries a
// newer daemon, B's manager fetches it from A over the cluster link (TCP),
// B's node agent installs it and restarts B's manager, and both nodes then
// record the same version. Needs root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/exec.h"
#include "platform/testing/temp_root.h"
#include "sim/chassis_layout.h"
#include "sim/chassis_status.h"
#include "sim/host.h"

namespace dyo::sim::chassis {
namespace {

using testing::WaitFor;
using namespace std::chrono_literals;

constexpr char kRequest[] = "/tmp/dyo/restart_ha_mgr_daemon";
constexpr char kStaged[] = "/tmp/dyo/kivo_dyo_daemon_static";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class DaemonUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!HostsSupported(&why)) GTEST_SKIP() << why;
    dir_ = root_.dir() + "/chassis";
  }
  void TearDown() override {
    if (!dir_.empty()) Tool({"down"});
  }

  int Tool(std::vector<std::string> args, std::string* output = nullptr) {
    args.insert(args.begin(), {DYO_CHASSIS_TOOL, "--dir", dir_});
    ExecOptions opts;
    opts.resolve_in_root = false;
    opts.capture_output = true;
    ExecResult r;
    Exec(args, &r, opts);
    if (output != nullptr) *output = r.output;
    return r.exit_code;
  }
  std::string In(const char* node, const char* path) { return NodeRoot(dir_, *FindNode(node)) + path; }
  // The version the node's launcher recorded, as the version check reads it.
  std::string Version(const char* node) {
    const std::string text = ReadAll(In(node, kDaemonVersionFile));
    const std::string key = "ha_mgr_daemon_version=\"";
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    const size_t from = at + key.size();
    return text.substr(from, text.find('"', from) - from);
  }
  NodeStatus Node(const char* name) { return ReadStatus(dir_).nodes[FindNode(name)->board]; }
  std::string Logs(const char* node) {
    std::string out;
    Tool({"logs", node}, &out);
    return out;
  }
  bool Logged(const char* node, const std::string& text) {
    return Logs(node).find(text) != std::string::npos;
  }

  testing::TempRoot root_;
  std::string dir_;
};

TEST_F(DaemonUpdate, EqualVersionsBootOnWithoutATransfer) {
  std::string out;
  ASSERT_EQ(Tool({"up", "--time-scale", "0.2"}, &out), 0) << out;
  // Both managers get past the version check of their boot.
  for (const char* node : {"A", "B"})
    ASSERT_TRUE(
        WaitFor([&] { return Logged(node, "Remote daemon version is the same as local's ('2001')"); }, 90s))
        << Logs(node);
  for (const char* node : {"A", "B"}) {
    EXPECT_EQ(Version(node), kDaemonVersion);
    EXPECT_FALSE(std::filesystem::exists(In(node, kRequest))) << node;
    EXPECT_FALSE(std::filesystem::exists(In(node, kStaged))) << node;
    EXPECT_FALSE(Logged(node, "Start to update and restart local daemon")) << node;
    EXPECT_EQ(Node(node).manager_starts, 1) << node;
    EXPECT_TRUE(Node(node).running()) << node;
  }
}

TEST_F(DaemonUpdate, OlderNodeReceivesTheNewerDaemonAndBothReportItsVersion) {
  std::string out;
  ASSERT_EQ(Tool({"up", "--time-scale", "0.2", "--daemon-version", "A=2002"}, &out), 0) << out;
  EXPECT_EQ(Version("A"), "2002");
  const std::string carried = ReadAll(In("A", kCarriedDaemonPath));
  ASSERT_FALSE(carried.empty());

  // B fetches A's daemon, its agent installs it and restarts B's manager,
  // whose next check takes A's version for the received daemon.
  ASSERT_TRUE(WaitFor([&] { return Logged("B", "node agent: installed the received daemon"); }, 90s))
      << Logs("B") << Logs("A");
  ASSERT_TRUE(WaitFor([&] { return Version("B") == "2002"; }, 90s)) << Version("B") << "\n" << Logs("B");
  EXPECT_EQ(Version("A"), "2002");
  EXPECT_TRUE(Logged("B", "Start to update and restart local daemon"));
  EXPECT_FALSE(Logged("B", "failed authentication"));
  EXPECT_EQ(ReadAll(In("B", kCarriedDaemonPath)), carried);
  ASSERT_TRUE(WaitFor([&] { return Node("B").running(); }, 30s));
  EXPECT_GE(Node("B").manager_starts, 2);
  EXPECT_FALSE(std::filesystem::exists(In("B", kRequest)));
  EXPECT_FALSE(std::filesystem::exists(In("B", kStaged)));

  // The newer node changed nothing of its own.
  EXPECT_FALSE(Logged("A", "Start to update and restart local daemon"));
  EXPECT_FALSE(std::filesystem::exists(In("A", kRequest)));
  EXPECT_EQ(Node("A").manager_starts, 1);
}

TEST_F(DaemonUpdate, UpRefusesAMalformedDaemonVersion) {
  for (const char* bad : {"A=", "A=20x2", "A=0", "C=2002", "2002", "A=1234567890"}) {
    std::string out;
    EXPECT_NE(Tool({"up", "--daemon-version", bad}, &out), 0) << bad;
    EXPECT_FALSE(std::filesystem::exists(In("A", kCarriedVersionFile))) << bad;
  }
}

}  // namespace
}  // namespace dyo::sim::chassis
