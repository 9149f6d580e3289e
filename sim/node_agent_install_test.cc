// The node agent's part of a daemon update: when the manager has staged the
// received daemon and written the restart request, the agent installs it
// under the node's daemon names, records its version and restarts the
// manager, which then runs the installed program. A request it cannot honour
// installs and restarts nothing. The agent runs as its own program in a
// temporary root; the manager programs are small stand-ins that say which
// build they are.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/testing/temp_root.h"
#include "sim/chassis_layout.h"
#include "sim/node_agent_testing.h"

namespace dyo::sim {
namespace {

namespace fs = std::filesystem;
using dyo::testing::WaitFor;

constexpr char kRequest[] = "/tmp/dyo/restart_ha_mgr_daemon";
constexpr char kStaged[] = "/tmp/dyo/kivo_dyo_daemon_static";
constexpr char kInstalled[] = "/usr/kivo/kivodyo/bin/kivo_dyo_daemon_static";

// A manager stand-in: appends its build to "/var/run/manager.builds" and
// waits to be stopped.
std::string Manager(const std::string& build) {
  return "#!/bin/sh\necho " + build + " >> \"$DYO_ROOT/var/run/manager.builds\"\nexec sleep 600\n";
}

class NodeAgentInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"/tmp/dyo", "/var/run", "/usr/kivo/kivodyo/bin", "/usr/kivo/etc/kivodyo"})
      root_.MakeDir(d);
    root_.WriteFile(chassis::kMgrDaemonPath, Manager("old"));
    chmod(root_.Path(chassis::kMgrDaemonPath).c_str(), 0755);
    root_.WriteFile(chassis::kDaemonVersionFile, "ha_mgr_daemon_version=\"5\"\n");
    agent_ = testing::StartNodeAgent("active_stage");
    ASSERT_GE(agent_, 0);
    ASSERT_TRUE(WaitFor([&] { return Builds() == "old\n"; })) << Builds();
  }
  void TearDown() override { testing::StopNodeAgent(agent_); }
  std::string Builds() { return Read("/var/run/manager.builds"); }
  std::string Read(const char* abs_path) {
    return fs::exists(root_.Path(abs_path)) ? root_.ReadFile(abs_path) : std::string();
  }
  void Request(const std::string& version_line) {
    root_.WriteFile(kStaged, Manager("new"));
    root_.WriteFile(kRequest, version_line);
  }

  dyo::testing::TempRoot root_;
  pid_t agent_ = -1;
};

TEST_F(NodeAgentInstall, InstallsTheStagedDaemonRecordsItsVersionAndRestartsTheManager) {
  Request("ha_mgr_daemon_version=\"7\"\n");
  ASSERT_TRUE(WaitFor([&] { return Builds() == "old\nnew\n"; })) << Builds();
  EXPECT_FALSE(fs::exists(root_.Path(kRequest)));
  // The installed program is a private executable copy; both daemon names lead to it.
  struct stat st {};
  ASSERT_EQ(lstat(root_.Path(kInstalled).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(root_.ReadFile(kInstalled), Manager("new"));
  for (const char* name : {chassis::kMgrDaemonPath, chassis::kCommDaemonPath})
    EXPECT_EQ(fs::read_symlink(root_.Path(name)), "kivo_dyo_daemon_static") << name;
  const std::string versions = root_.ReadFile(chassis::kDaemonVersionFile);
  EXPECT_NE(versions.find("ha_mgr_daemon_version=\"7\""), std::string::npos) << versions;
  EXPECT_NE(versions.find("ha_mgr_daemon_has_restart=\"yes\""), std::string::npos) << versions;
  // Kept for the next boot, which starts with an empty /tmp.
  EXPECT_EQ(root_.ReadFile(chassis::kCarriedVersionFile), "ha_mgr_daemon_version=\"7\"\n");
  const std::string state = Read(chassis::kAgentStateFile);
  EXPECT_NE(state.find("manager_starts=2"), std::string::npos) << state;
}

// A version that is not plain digits never reaches the version file, and the
// running manager stays as it is.
TEST_F(NodeAgentInstall, RequestWithoutAUsableVersionChangesNothing) {
  for (const char* line :
       {"ha_mgr_daemon_version=\"7\n8\"\n", "ha_mgr_daemon_version=\"7x\"\n", "other=\"1\"\n"}) {
    Request(line);
    ASSERT_TRUE(WaitFor([&] { return !fs::exists(root_.Path(kRequest)); })) << line;
    EXPECT_FALSE(fs::exists(root_.Path(kInstalled))) << line;
    EXPECT_EQ(Builds(), "old\n") << line;
    EXPECT_EQ(root_.ReadFile(chassis::kDaemonVersionFile), "ha_mgr_daemon_version=\"5\"\n") << line;
  }
  // A good request afterwards is served: the refused ones left no restart behind.
  Request("ha_mgr_daemon_version=\"8\"\n");
  ASSERT_TRUE(WaitFor([&] { return Builds() == "old\nnew\n"; })) << Builds();
  EXPECT_NE(Read(chassis::kAgentStateFile).find("manager_starts=2"), std::string::npos);
}

}  // namespace
}  // namespace dyo::sim
