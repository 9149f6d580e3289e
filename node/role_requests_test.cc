// Requests to outside agents (junior restart, power-off, the check-stage page
// task), the move markers and the boot-done query. A wait for an agent that
// does not act always ends in a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/testing/node_files.h"
#include "node/role_queries.h"
#include "node/role_rig_testing.h"
#include "node/role_transition.h"
#include "platform/testing/temp_root.h"

namespace dyo::role::testing {
namespace {

using dyo::testing::NodeFiles;
using dyo::testing::TempRoot;
using dyo::testing::WaitFor;

// The existence of this file is the junior request. After an unserved wait it is removed again.
constexpr char kJunior[] = "/tmp/dyo/go_into_junior_mode";

TEST(JuniorRequestTest, UnservedRequestFailsAndIsWithdrawn) {
  TempRoot root(1e-3);
  root.MakeDir("/tmp/dyo");
  // The watcher's empty action only notes that the request appeared. Nothing serves it, so the
  // call runs out its wait and fails.
  RequestWatcher watcher(root, kJunior, [] {});
  EXPECT_EQ(DYOGoToJunior(), -1);
  EXPECT_TRUE(watcher.Join()) << "the request was raised";
  EXPECT_FALSE(root.Exists(kJunior));
  EXPECT_NE(root.Log().find("Failed to go into junior mode"), std::string::npos);
}

TEST(JuniorRequestTest, RequestThatCannotBeRaisedFailsAtOnce) {
  TempRoot root(1e-3);  // no /tmp/dyo
  // When RequestAndWait returns zero, DYOBootToJuniorMode skips its failure message but still
  // returns -1, as when the request file cannot be created.
  EXPECT_EQ(DYOBootToJuniorMode(), -1);
  EXPECT_NE(root.Log().find("Failed to touch the file '/tmp/dyo/go_into_junior_mode'"), std::string::npos);
  EXPECT_EQ(root.Log().find("Failed to go into junior mode"), std::string::npos);
}

TEST(DemoteTest, FailsWithoutAPowerOffAndAfterAnUnservedOne) {
  TempRoot root(1e-4);
  // Without the storage rig, KIVOPowerOffSystemInit fails and DYODemote returns before any wait.
  EXPECT_EQ(DYODemote(), -1);  // no chassis: the power-off library refuses
  EXPECT_NE(root.Log().find("Failed to start the power-off of this node"), std::string::npos);

  dyo::sim::testing::StorageRig rig(root);
  ASSERT_TRUE(rig.ok()) << rig.error();
  // With the rig the power-off starts and leaves the reboot request, yet the return after the wait
  // is still -1.
  EXPECT_EQ(DYODemote(), -1);
  EXPECT_TRUE(root.Exists("/tmp/dyo/reboot"));  // the demote restarts the node
  EXPECT_NE(root.Log().find("The power-off of this node did not happen in time"), std::string::npos);
}

// The check-stage page: 30 looks of a scaled second for the task.
class CheckStagePageTest : public ::testing::Test {
 protected:
  CheckStagePageTest() : root_(0.02) {}
  void SetUp() override { root_.WriteFile("/tmp/dyo/ha.status", ""); }
  // The page counts as enabled only when the stored value is exactly "yes".
  bool Enabled() const { return files_.Status("enable_httpd_on_passive") == "yes"; }

  TempRoot root_;
  NodeFiles files_{root_};
};

TEST_F(CheckStagePageTest, EnableAsksTheTaskOnce) {
  // The first enable records "yes", raises the request file and returns 0.
  EXPECT_EQ(DYOEnableCheckStageUI(), 0);
  EXPECT_TRUE(Enabled());
  EXPECT_TRUE(root_.Exists("/tmp/dyo/enable_check_stage_httpd"));
  std::filesystem::remove(root_.Path("/tmp/dyo/enable_check_stage_httpd"));  // the task served it
  // Once "yes" is stored, a second enable returns 1 without raising the request again.
  EXPECT_EQ(DYOEnableCheckStageUI(), 1);
  EXPECT_FALSE(root_.Exists("/tmp/dyo/enable_check_stage_httpd"));
}

TEST_F(CheckStagePageTest, UnreadableStatusIsAFailure) {
  std::filesystem::remove(root_.Path("/tmp/dyo/ha.status"));
  EXPECT_EQ(DYOEnableCheckStageUI(), -1);
  EXPECT_EQ(DYODisableCheckStageUIAndWait(), -1);
  EXPECT_NE(root_.Log().find("Failed to check httpd is already enable or not."), std::string::npos);
}

// With nothing enabled, disable returns 0 and raises no request.
TEST_F(CheckStagePageTest, DisableWithNothingEnabledDoesNothing) {
  EXPECT_EQ(DYODisableCheckStageUIAndWait(), 0);
  EXPECT_FALSE(root_.Exists("/tmp/dyo/disable_check_stage_httpd"));
}

TEST_F(CheckStagePageTest, DisableServedByTheTask) {
  files_.SetStatus("enable_httpd_on_passive", "yes");
  std::atomic<bool> done{false};
  // This thread plays the page task and removes the request once it appears. The done flag lets
  // its wait end if no request ever comes, so join cannot hang.
  std::thread task([&] {
    const std::string request = root_.Path("/tmp/dyo/disable_check_stage_httpd");
    if (WaitFor([&] { return done.load() || root_.Exists("/tmp/dyo/disable_check_stage_httpd"); }))
      std::filesystem::remove(request);
  });
  // A served request gives 1 and clears the stored "yes".
  EXPECT_EQ(DYODisableCheckStageUIAndWait(), 1);
  done = true;
  task.join();
  EXPECT_FALSE(Enabled());
}

TEST_F(CheckStagePageTest, DisableNotServedFailsAndKeepsTheRecord) {
  files_.SetStatus("enable_httpd_on_passive", "yes");
  // An unserved request gives -1 and keeps "yes", since the page may still be on.
  EXPECT_EQ(DYODisableCheckStageUIAndWait(), -1);
  EXPECT_TRUE(Enabled()) << "the page may still be on";
  EXPECT_NE(root_.Log().find("THE HTTPD MAY NOT BE DISABLED."), std::string::npos);
}

TEST(MoveMarkerTest, SetWritesTheLocalSerialAndCleanRemovesIt) {
  TempRoot root;
  NodeFiles(root).SetSerial("SNA0000001");
  root.MakeDir("/mnt");
  EXPECT_EQ(DYOSetFailOverInfo("/mnt", ".dyo_switch_over"), 0);
  // The marker holds the local serial in the same key=value form that the switchover tests read
  // for the partner.
  EXPECT_EQ(root.ReadFile("/mnt/.dyo_switch_over"), "promote_host_sn=\"SNA0000001\"\n");
  EXPECT_EQ(DYOCleanFailOverInfo("/mnt", ".dyo_switch_over"), 0);
  EXPECT_FALSE(root.Exists("/mnt/.dyo_switch_over"));
  EXPECT_EQ(DYOCleanFailOverInfo("/mnt", ".dyo_switch_over"), 0) << "nothing to clean is fine";

  EXPECT_EQ(DYOSetFailOverInfo(nullptr, "x"), -1);
  EXPECT_EQ(DYOCleanFailOverInfo(nullptr, "x"), -1);
  // A 120-character directory makes the joined path too long, so nothing is written.
  EXPECT_EQ(DYOSetFailOverInfo(std::string(120, 'd').c_str(), ".dyo_fail_over"), -1) << "path too long";
}

TEST(MoveMarkerTest, NoSerialNoMarker) {
  TempRoot root;
  // With no serial configured, the call fails before any file is created.
  EXPECT_EQ(DYOSetFailOverInfo("/", ".dyo_fail_over"), -1);
  EXPECT_FALSE(root.Exists("/.dyo_fail_over"));
  EXPECT_NE(root.Log().find("Failed to get local sn"), std::string::npos);
}

TEST(BootDoneTest, LocalBootStage) {
  const struct {
    const char* stage;  // nullptr: absent
    int expected;
  } cases[] = {{"3", 1}, {"2", 0}, {"0", 0}, {nullptr, -1}, {"12345", -1}};
  for (const auto& c : cases) {
    TempRoot root;
    root.WriteFile("/tmp/dyo/ha.status", "");
    if (c.stage != nullptr) NodeFiles(root).SetStatus("local_boot_stage", c.stage);
    EXPECT_EQ(DYOIsBootDone(), c.expected) << (c.stage ? c.stage : "absent");
  }
}

}  // namespace
}  // namespace dyo::role::testing
