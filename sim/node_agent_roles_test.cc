// The node agent's part of the role changes: the boot scripts' switch to the
// active role (md0 assembled for this board, the manager started on md0's
// content with the node's own hardware paths), the fall back to junior when
// the array tool refuses, the switch to junior, and the check-stage page.
// The agent runs as its own program against a storage rig; the manager is
// a stand-in that records its stage and root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/chassis/boot_step.h"
#include "platform/testing/temp_root.h"
#include "sim/chassis_layout.h"
#include "sim/node_agent_testing.h"
#include "sim/testing/storage_rig.h"

namespace dyo::sim {
namespace {

namespace fs = std::filesystem;
using dyo::testing::WaitFor;

const std::array<uint8_t, 8> kKey = {1, 2, 3, 4, 5, 6, 7, 8};
// Records "STAGE ROOT" and the boot step it reads in the run-time dir it
// sees, then keeps noting whether it can write to its root until it is
// stopped.
constexpr char kManager[] =
    "#!/bin/sh\necho \"$1 $DYO_ROOT\" >> \"$DYO_ROOT/var/run/manager.runs\"\n"
    "cat \"$DYO_ROOT/var/run/dyo_boot_step\" > \"$DYO_ROOT/var/run/boot_step.$1\" 2>/dev/null\n"
    "while :; do\n"
    "  if echo x 2>/dev/null > \"$DYO_ROOT/probe\"; then w=rw; else w=ro; fi\n"
    "  echo $w > \"$DYO_ROOT/var/run/root.write\"; sleep 0.05\n"
    "done\n";

class NodeAgentRoles : public ::testing::Test {
 protected:
  void SetUp() override {
    // md0's view is mounted in the agent's own mount namespace.
    if (geteuid() != 0) GTEST_SKIP() << "needs root (mount namespace)";
    ASSERT_TRUE(rig_.ok()) << rig_.error();
    for (const char* d : {"/tmp/dyo", "/var/run"}) root_.MakeDir(d);
    for (const std::string& top : {root_.dir(), rig_.ArrayRoot("md0")}) {
      const fs::path program = top + chassis::kMgrDaemonPath;
      fs::create_directories(program.parent_path());
      std::ofstream(program) << kManager;
      chmod(program.c_str(), 0755);
    }
    root_.WriteFile(chassis::kDaemonVersionFile, "ha_mgr_daemon_version=\"5\"\n");
    root_.WriteFile("/tmp/md_uuid", "md0=\"" + rig_.Uuid("md0") + "\"\nmd1=\"" + rig_.Uuid("md1") + "\"\n");
    agent_ = testing::StartNodeAgent("check_stage");
    ASSERT_GE(agent_, 0);
    ASSERT_TRUE(WaitFor([&] { return Runs() == "check_stage " + root_.dir() + "\n"; })) << Runs();
    EXPECT_EQ(Field("root"), "flash");
  }
  void TearDown() override { testing::StopNodeAgent(agent_); }
  std::string Runs() {
    return fs::exists(root_.Path("/var/run/manager.runs")) ? root_.ReadFile("/var/run/manager.runs") : "";
  }
  // A field of the agent's state file.
  std::string Field(const std::string& key) {
    const std::string state = root_.ReadFile(chassis::kAgentStateFile);
    const size_t at = state.find(key + "=");
    if (at == std::string::npos) return "";
    const size_t start = at + key.size() + 1, end = state.find('\n', start);
    std::string v = state.substr(start, end - start);
    if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
    return v;
  }
  void Ask(const char* request) { root_.WriteFile(std::string("/tmp/dyo/") + request, ""); }

  dyo::testing::TempRoot root_{0.01};
  testing::StorageRig rig_{root_};
  pid_t agent_ = -1;
};

TEST_F(NodeAgentRoles, ActiveModeRunsTheManagerOnMd0AndJuniorModeLeavesIt) {
  ASSERT_TRUE(rig_.ReserveAllFor(0, kKey));
  Ask("go_into_active_mode");
  const std::string md0 = rig_.ArrayRoot("md0");
  ASSERT_TRUE(WaitFor([&] { return Runs().find("active_stage " + md0 + "\n") != std::string::npos; }))
      << Runs() << root_.Log();
  EXPECT_EQ(rig_.AssembledBy("md0"), 0);
  EXPECT_EQ(Field("root"), "md0");
  EXPECT_EQ(Field("stage"), "active_stage");
  EXPECT_FALSE(root_.Exists("/tmp/dyo/go_into_active_mode"));
  // md0's hardware and run-time paths are the node's own (the manager's
  // record landed in the node's /var/run), and md0's own stay untouched.
  EXPECT_FALSE(fs::exists(md0 + "/var/run/manager.runs"));
  EXPECT_FALSE(fs::is_symlink(md0 + "/tmp"));
  ASSERT_TRUE(WaitFor([&] { return root_.ReadFile("/var/run/root.write") == "rw\n"; }));
  // The kernel lists md0's members in the node's sysfs.
  for (const std::string& d : rig_.Disks())
    EXPECT_TRUE(root_.Exists("/sys/block/md0/slaves/" + d + "p1")) << d;

  Ask("go_into_junior_mode");
  ASSERT_TRUE(WaitFor([&] { return Runs().find("junior_stage " + root_.dir() + "\n") != std::string::npos; }))
      << Runs();
  EXPECT_EQ(Field("root"), "flash");
  EXPECT_EQ(rig_.AssembledBy("md0"), -1);
  EXPECT_FALSE(root_.Exists("/tmp/dyo/go_into_junior_mode"));
}

// The data arrays start beside md0 when the node goes active, degraded
// with a member out of reach, and stop when it goes junior.
TEST_F(NodeAgentRoles, ActiveModeAssemblesTheDataArraysAndJuniorModeStopsThem) {
  ASSERT_TRUE(rig_.AddDataArray(4));
  ASSERT_TRUE(rig_.ReserveAllFor(0, kKey));
  ASSERT_TRUE(rig_.SetDiskPresent("sash", false));
  for (const char* device : {"/dev/sash", "/dev/sashp1", "/dev/sashp2", "/dev/sashp3"})
    fs::remove(root_.Path(device));
  Ask("go_into_active_mode");
  ASSERT_TRUE(WaitFor([&] { return Field("stage") == "active_stage"; })) << root_.Log();
  EXPECT_EQ(rig_.AssembledBy("md0"), 0);
  EXPECT_EQ(rig_.AssembledBy("md2"), 0) << root_.Log();
  Ask("go_into_junior_mode");
  ASSERT_TRUE(WaitFor([&] { return Field("stage") == "junior_stage"; })) << root_.Log();
  EXPECT_EQ(rig_.AssembledBy("md2"), -1);
  EXPECT_EQ(rig_.AssembledBy("md0"), -1);
}

// The boot scripts mark the boot finished once they started the manager, and
// a manager restarted on md0 reads the same step (the manager's wait for the
// boot would otherwise run into its time-out on every active start).
TEST_F(NodeAgentRoles, BootIsFinishedOnceTheManagerRunsAndMd0ReadsTheSameStep) {
  EXPECT_TRUE(WaitFor([] { return dyo::chassis::BootStep() == dyo::chassis::kBootStepDone; }));
  ASSERT_TRUE(rig_.ReserveAllFor(0, kKey));
  Ask("go_into_active_mode");
  const std::string md0 = rig_.ArrayRoot("md0");
  ASSERT_TRUE(WaitFor([&] { return Runs().find("active_stage " + md0 + "\n") != std::string::npos; }))
      << Runs() << root_.Log();
  const std::string seen = root_.Path("/var/run/boot_step.active_stage");
  ASSERT_TRUE(WaitFor([&] { return fs::exists(seen) && fs::file_size(seen) > 0; }));
  EXPECT_EQ(root_.ReadFile("/var/run/boot_step.active_stage"), root_.ReadFile("/var/run/dyo_boot_step"));
}

// The partner preempts md0's disks: this board's md0 loses its members and
// its view turns read-only at once, while the node's own directories stay
// writable; the member list in sysfs empties.
TEST_F(NodeAgentRoles, PreemptedBoardCanNoLongerWriteMd0) {
  ASSERT_TRUE(rig_.ReserveAllFor(0, kKey));
  Ask("go_into_active_mode");
  const std::string md0 = rig_.ArrayRoot("md0");
  ASSERT_TRUE(WaitFor([&] { return Runs().find("active_stage " + md0 + "\n") != std::string::npos; }))
      << Runs() << root_.Log();
  ASSERT_TRUE(WaitFor([&] { return root_.ReadFile("/var/run/root.write") == "rw\n"; }));
  ASSERT_TRUE(rig_.ReserveAllForOther(kKey));
  ASSERT_TRUE(WaitFor([&] { return root_.ReadFile("/var/run/root.write") == "ro\n"; }));
  EXPECT_TRUE(fs::is_empty(root_.Path("/sys/block/md0/slaves")));
  EXPECT_NE(root_.Log().find("md0 is read-only"), std::string::npos);
}

// "b" written to the system-request trigger restarts the node at once: the
// agent stops the node's processes and asks the chassis (here no supervisor
// answers, so it only says so).
TEST_F(NodeAgentRoles, SysrqRestartIsAskedOfTheChassis) {
  ASSERT_TRUE(root_.Exists("/proc/sysrq-trigger"));
  root_.WriteFile("/proc/sysrq-trigger", "b");
  ASSERT_TRUE(WaitFor([&] { return Field("last_request") == "immediate restart"; }));
  EXPECT_TRUE(WaitFor([&] { return root_.Log().find("supervisor does not answer") != std::string::npos; }))
      << root_.Log();
  EXPECT_TRUE(root_.ReadFile("/proc/sysrq-trigger").empty());
}

TEST_F(NodeAgentRoles, RefusedAssemblyRestartsJunior) {
  ASSERT_TRUE(rig_.ReserveAllForOther(kKey));  // the partner holds the disks
  Ask("go_into_active_mode");
  ASSERT_TRUE(WaitFor([&] { return Runs().find("junior_stage " + root_.dir() + "\n") != std::string::npos; }))
      << Runs();
  EXPECT_EQ(Runs().find("active_stage"), std::string::npos);
  EXPECT_EQ(rig_.AssembledBy("md0"), -1);
  EXPECT_EQ(Field("root"), "flash");
  EXPECT_NE(root_.Log().find("cannot run on md0"), std::string::npos);
}

TEST_F(NodeAgentRoles, CheckStagePageRequestsAreRecorded) {
  EXPECT_EQ(Field("check_stage_page"), "off");
  Ask("enable_check_stage_httpd");
  ASSERT_TRUE(WaitFor([&] { return Field("check_stage_page") == "on"; }));
  EXPECT_FALSE(root_.Exists("/tmp/dyo/enable_check_stage_httpd"));
  Ask("disable_check_stage_httpd");
  ASSERT_TRUE(WaitFor([&] { return Field("check_stage_page") == "off"; }));
  EXPECT_EQ(Runs(), "check_stage " + root_.dir() + "\n");  // the manager was left alone
}

}  // namespace
}  // namespace dyo::sim
