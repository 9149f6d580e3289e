// The daemon version check of the boot procedure in the chassis: two nodes
// with the same daemon boot on without a transfer; when node A carries a
// newer daemon, B's manager fetches it from A over the cluster link (TCP),
// B's node agent installs it and restarts B's manager, and both nodes then
// record the same version. Needs root.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/kv_file.h"
#include "core/kv_io.h"
#include "sim/chassis_layout.h"
#include "sim/chassis_status.h"
#include "sim/chassis_tool_testing.h"

namespace dyo::sim::chassis {
namespace {

using dyo::testing::WaitFor;
using namespace std::chrono_literals;

constexpr char kRequest[] = "/tmp/dyo/restart_ha_mgr_daemon";
constexpr char kStaged[] = "/tmp/dyo/kivo_dyo_daemon_static";

std::string ReadAll(const std::string& path) {
  std::string text;
  return kv::ReadWholeFile(path.c_str(), &text) ? text : "";
}

class DaemonUpdate : public testing::ChassisToolTest {
 protected:
  int Tool(std::vector<std::string> args, std::string* output = nullptr) {
    const testing::ToolResult r = ChassisToolTest::Tool(std::move(args));
    if (output != nullptr) *output = r.output;
    return r.code;
  }
  std::string In(const char* node, const char* path) { return NodeRoot(dir_, *FindNode(node)) + path; }
  // The version the node's launcher recorded, as the version check reads it.
  std::string Version(const char* node) {
    char buf[32] = {};
    const std::string file = In(node, kDaemonVersionFile);
    if (KLIBCFileExist(file.c_str()) != 1 ||
        KLIBCFileGetKeyValue(file.c_str(), "ha_mgr_daemon_version", buf, sizeof buf, 0) <= 0)
      return "";
    return buf;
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
};

TEST_F(DaemonUpdate, EqualVersionsBootOnWithoutATransfer) {
  std::string out;
  ASSERT_EQ(Tool(testing::UpWithFixedRoles({"--time-scale", "0.2"}), &out), 0) << out;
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
  ASSERT_EQ(Tool(testing::UpWithFixedRoles({"--time-scale", "0.2", "--daemon-version", "A=2002"}), &out), 0)
      << out;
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
  // The agent logs the install before it restarts the manager: wait for the
  // second start, not just for a running manager (the old one still runs).
  ASSERT_TRUE(WaitFor([&] { return Node("B").manager_starts >= 2 && Node("B").running(); }, 30s))
      << Logs("B");
  EXPECT_FALSE(std::filesystem::exists(In("B", kRequest)));
  EXPECT_FALSE(std::filesystem::exists(In("B", kStaged)));

  // The newer node changed nothing of its own.
  EXPECT_FALSE(Logged("A", "Start to update and restart local daemon"));
  EXPECT_FALSE(std::filesystem::exists(In("A", kRequest)));
  EXPECT_EQ(Node("A").manager_starts, 1);

  // A boots again with the daemon it was given.
  ASSERT_EQ(Tool({"power-off", "A"}, &out), 0) << out;
  ASSERT_EQ(Tool({"power-on", "A"}, &out), 0) << out;
  ASSERT_TRUE(WaitFor([&] { return Node("A").running(); }, 30s));
  EXPECT_EQ(Version("A"), "2002");
  EXPECT_EQ(ReadAll(In("A", kCarriedDaemonPath)), carried);
}

// The pair runs the active node's daemon: a junior node given a newer one
// takes the active node's in its place, and the active node keeps its own.
TEST_F(DaemonUpdate, TheActiveNodesDaemonWins) {
  std::string out;
  ASSERT_EQ(Tool(testing::UpWithFixedRoles({"--time-scale", "0.2", "--daemon-version", "B=2002"}), &out), 0)
      << out;
  ASSERT_TRUE(WaitFor([&] { return Logged("B", "node agent: installed the received daemon"); }, 90s))
      << Logs("B") << Logs("A");
  ASSERT_TRUE(WaitFor([&] { return Version("B") == kDaemonVersion; }, 90s)) << Version("B") << "\n"
                                                                            << Logs("B");
  EXPECT_EQ(Version("A"), kDaemonVersion);
  EXPECT_FALSE(Logged("A", "Start to update and restart local daemon"));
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
