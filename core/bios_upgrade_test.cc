/*
 * Each test runs the C firmware-upgrade entry points inside a temporary root where small shell
 * scripts stand in for the cluster tool, killall and chroot. The tests then check return codes,
 * the upgrade flag, the firmware-upgrade lock, the log and the exact command lines that ran. SetUp
 * builds a passive node of a dual-controller model at version 6.2 with its manager started. Single
 * tests then change the version, the role, a /dual_glibc directory or a program's exit code before
 * calling start and end.
 */
#include "core/bios_upgrade.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/testing/node_files.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::testing::NodeFiles;
using dyo::testing::TempRoot;
using dyo::testing::WaitFor;

constexpr const char* kFlag = "/tmp/dyo/bios_upgrade";
constexpr const char* kTool = "/usr/kivo/kivodyo/bin/kivodyo";

// A node of a dual-controller model with its manager's run-time directory and
// recording stand-ins for the cluster tool, chroot and killall. Each appends
// "name args" to /calls and exits with the code in /exit.<name> (0 when
// missing); chroot, like the real one, fails when its new root is missing.
class BiosUpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.MakeDir("/tmp");
    node_.SetDualController(true);
    node_.StartManager();
    node_.SetLocalRole(DYO_ROLE_PASSIVE);
    // 6.2 is a version of 6.0 or later, so by default the locked and flagged path runs; tests call
    // SetVersion(5, 2) to reach the old path.
    SetVersion(6, 2);
    const char* recorder =
        "#!/bin/sh\nn=$(basename \"$0\")\necho \"$n $*\" >> \"$DYO_ROOT/calls\"\n"
        "exit \"$(cat \"$DYO_ROOT/exit.$n\" 2>/dev/null || echo 0)\"\n";
    const std::string chroot =
        "#!/bin/sh\n[ -d \"$1\" ] || exit 125\necho \"chroot $*\" >> \"$DYO_ROOT/calls\"\n"
        "exit \"$(cat \"$DYO_ROOT/exit.chroot\" 2>/dev/null || echo 0)\"\n";
    Script(kTool, recorder);
    Script("/usr/bin/killall", recorder);
    Script("/usr/sbin/chroot", chroot);
  }
  void Script(const char* abs_path, const std::string& body) {
    root_.WriteFile(abs_path, body);
    chmod(root_.Path(abs_path).c_str(), 0755);
  }
  void SetVersion(int major, int minor) {
    root_.WriteFile("/etc.defaults/VERSION", "majorversion=\"" + std::to_string(major) +
                                                 "\"\nminorversion=\"" + std::to_string(minor) + "\"\n");
  }
  // The exit file stays until the test ends, so every later run of that program also fails.
  void FailProgram(const char* name) { root_.WriteFile(std::string("/exit.") + name, "1"); }
  std::vector<std::string> Calls() const {
    std::vector<std::string> lines;
    std::istringstream in(root_.ReadFile("/calls"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // True when nobody holds the firmware-upgrade lock (taken and given back).
  static bool LockFree() {
    FILE* probe = nullptr;
    if (DYOFileLock(DYO_LOCK_UPGRADE_BIOS, 0, &probe) != 0) return false;
    DYOFileUnlock(&probe);
    return true;
  }
  std::string CompatPrefix() const { return "chroot " + root_.Path("/dual_glibc") + " "; }

  TempRoot root_;
  NodeFiles node_{root_};
  FILE* lock_ = nullptr;
};

TEST_F(BiosUpgradeTest, BracketHoldsTheLockAndTheFlagUntilTheEnd) {
  EXPECT_EQ(DYOIsUpgradingBios(), 0);
  ASSERT_EQ(KIVODYOBiosUpgradeStart(&lock_), 0);
  EXPECT_NE(lock_, nullptr);
  // The probe runs in the process that holds lock_, so the lock must refuse a second handle even
  // from the same process.
  EXPECT_FALSE(LockFree());
  EXPECT_EQ(DYOIsUpgradingBios(), 1);
  EXPECT_EQ(Calls(), std::vector<std::string>{"kivodyo --set_all_expander_HB_timer 600"});

  // A second upgrader is turned away and leaves the first one's state alone.
  FILE* other = nullptr;
  // The second start fails at DYOFileLock, before the flag or tool steps, so the flag and the
  // single recorded call stay as they were.
  EXPECT_EQ(KIVODYOBiosUpgradeStart(&other), -1);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(DYOIsUpgradingBios(), 1);
  EXPECT_NE(root_.Log().find("Failed to get lock, bios upgrade is in processing"), std::string::npos);

  ASSERT_EQ(KIVODYOBiosUpgradeEnd(&lock_), 0);
  EXPECT_EQ(lock_, nullptr);
  EXPECT_TRUE(LockFree());
  EXPECT_EQ(DYOIsUpgradingBios(), 0);
  // On a newer system the end only removes the flag, adding no tool call.
  EXPECT_EQ(Calls().size(), 1u);
}

TEST_F(BiosUpgradeTest, FailedHeartbeatProlongLeavesNothingBehind) {
  FailProgram("kivodyo");
  // The tool fails after the lock and flag were taken; the start removes the flag and unlocks, so
  // lock_ is null again.
  EXPECT_EQ(KIVODYOBiosUpgradeStart(&lock_), -1);
  EXPECT_EQ(lock_, nullptr);
  EXPECT_TRUE(LockFree());
  EXPECT_EQ(DYOIsUpgradingBios(), 0);
  EXPECT_NE(root_.Log().find("Failed to prolong expander HB"), std::string::npos);
}

TEST_F(BiosUpgradeTest, FlagIsCreatedFreshNeverThroughAPlantedLink) {
  root_.MakeDir("/elsewhere");
  // The link points at a missing file; the start must put a regular file at the flag path and
  // never create the target through the link.
  ASSERT_EQ(symlink(root_.Path("/elsewhere/victim").c_str(), root_.Path(kFlag).c_str()), 0);
  ASSERT_EQ(DYOBiosUpgradeStart(), 0);
  struct stat st {};
  ASSERT_EQ(lstat(root_.Path(kFlag).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_FALSE(root_.Exists("/elsewhere/victim"));

  // A flag left by a crashed run does not block the next upgrade.
  ASSERT_EQ(DYOBiosUpgradeStart(), 0);
  EXPECT_EQ(DYOIsUpgradingBios(), 1);
}

TEST_F(BiosUpgradeTest, NoFlagWithoutTheRunTimeDirectory) {
  // Without /tmp/dyo the flag cannot be created, so the start fails before the tool runs and no
  // calls are recorded.
  std::filesystem::remove_all(root_.Path("/tmp/dyo"));
  EXPECT_EQ(DYOBiosUpgradeStart(), -1);
  EXPECT_NE(root_.Log().find("Failed to create bios upgrade flag"), std::string::npos);
  EXPECT_TRUE(Calls().empty());
}

TEST_F(BiosUpgradeTest, OlderSystemsMarkOnlyANodeThatIsNotActive) {
  SetVersion(5, 2);
  node_.SetLocalRole(DYO_ROLE_ACTIVE);
  // An active node on a 5.2 system gets 0 from the start with no flag and no call, but the end
  // refuses it with -1.
  EXPECT_EQ(KIVODYOBiosUpgradeStart(&lock_), 0);
  EXPECT_EQ(DYOIsUpgradingBios(), 0);
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(KIVODYOBiosUpgradeEnd(&lock_), -1);
  EXPECT_NE(root_.Log().find("Local role is active, should not be here"), std::string::npos);

  node_.SetLocalRole(DYO_ROLE_PASSIVE);
  ASSERT_EQ(KIVODYOBiosUpgradeStart(&lock_), 0);
  EXPECT_EQ(lock_, nullptr);  // older systems take no lock
  EXPECT_EQ(DYOIsUpgradingBios(), 1);
  EXPECT_EQ(Calls(), std::vector<std::string>{"kivodyo --set_all_expander_HB_timer 600"});
  ASSERT_EQ(KIVODYOBiosUpgradeEnd(&lock_), 0);
  EXPECT_EQ(DYOIsUpgradingBios(), 0);
}

TEST_F(BiosUpgradeTest, CompatibilityEnvironmentOfANewerSystemUsesTheClusterTool) {
  // The compatibility start and end return before any lock step, each making one chroot call with
  // the tool path inside /dual_glibc.
  root_.MakeDir("/dual_glibc");
  ASSERT_EQ(KIVODYOBiosUpgradeStart(&lock_), 0);
  ASSERT_EQ(KIVODYOBiosUpgradeEnd(&lock_), 0);
  EXPECT_EQ(Calls(), (std::vector<std::string>{CompatPrefix() + kTool + " --bios-upgrade-start",
                                               CompatPrefix() + kTool + " --bios-upgrade-end"}));
  EXPECT_EQ(DYOIsUpgradingBios(), 0);
  FailProgram("chroot");
  EXPECT_EQ(KIVODYOBiosUpgradeStart(&lock_), -1);
  EXPECT_EQ(KIVODYOBiosUpgradeEnd(&lock_), -1);
}

TEST_F(BiosUpgradeTest, CompatibilityEnvironmentOfAnOlderSystemStopsAndRestartsTheManager) {
  root_.MakeDir("/dual_glibc");
  SetVersion(5, 2);
  ASSERT_EQ(KIVODYOBiosUpgradeStart(&lock_), 0);
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"killall kivo_dyo_mgr_daemon", "killall kivo_dyo_comm_to_remote_daemon",
                                      CompatPrefix() + kTool + " --set_all_expander_HB_timer 600"}));
  ASSERT_EQ(KIVODYOBiosUpgradeEnd(&lock_), 0);
  const std::string restart = CompatPrefix() + "/usr/kivo/kivodyo/bin/kivo_dyo_mgr_daemon junior_stage";
  // The restart runs detached, so the test waits for the fourth recorded call instead of reading
  // the list at once.
  EXPECT_TRUE(WaitFor([&] { return Calls().size() == 4 && Calls().back() == restart; }));

  // A failing killall stops the start before the heartbeat call.
  FailProgram("killall");
  EXPECT_EQ(KIVODYOBiosUpgradeStart(&lock_), -1);
  EXPECT_NE(root_.Log().find("Failed to stop ha mgr"), std::string::npos);
}

// The end gives back a held lock whatever else fails.
TEST_F(BiosUpgradeTest, EndReleasesAHeldLockOnEveryPath) {
  // Each case takes the lock directly, breaks one step of the end, and still expects lock_ null
  // and the lock free afterwards.
  struct Case {
    const char* name;
    std::function<void()> breaks;
  } const cases[] = {
      {"ok", [] {}},
      {"no version", [this] { root_.WriteFile("/etc.defaults/VERSION", ""); }},
      {"flag not removable", [this] { root_.MakeDir(kFlag); }},
      // Last: the compatibility environment stays.
      {"compat end fails",
       [this] {
         root_.MakeDir("/dual_glibc");
         FailProgram("chroot");
       }},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(DYOFileLock(DYO_LOCK_UPGRADE_BIOS, 0, &lock_), 0) << c.name;
    c.breaks();
    EXPECT_EQ(KIVODYOBiosUpgradeEnd(&lock_), std::string(c.name) == "ok" ? 0 : -1) << c.name;
    EXPECT_EQ(lock_, nullptr) << c.name;
    EXPECT_TRUE(LockFree()) << c.name;
    // Restores the version and removes a directory left at the flag path, so the next case starts
    // from the SetUp state.
    SetVersion(6, 2);
    rmdir(root_.Path(kFlag).c_str());
  }
}

TEST_F(BiosUpgradeTest, RefusesAMissingSlotAndAMissingVersion) {
  // A null slot fails in Preconditions, before the version or any program is looked at.
  EXPECT_EQ(KIVODYOBiosUpgradeStart(nullptr), -1);
  EXPECT_EQ(KIVODYOBiosUpgradeEnd(nullptr), -1);
  root_.WriteFile("/etc.defaults/VERSION", "");
  EXPECT_EQ(KIVODYOBiosUpgradeStart(&lock_), -1);
  EXPECT_NE(root_.Log().find("Failed to get system version"), std::string::npos);
  EXPECT_TRUE(Calls().empty());
}

// A model without dual-controller support fails both entry points in Preconditions, leaving the
// slot untouched.
TEST(BiosUpgradeModelTest, SingleControllerModelIsRefused) {
  TempRoot root;
  root.MakeDir("/tmp/dyo");
  NodeFiles(root).SetDualController(false);
  FILE* lock = nullptr;
  EXPECT_EQ(KIVODYOBiosUpgradeStart(&lock), -1);
  EXPECT_EQ(KIVODYOBiosUpgradeEnd(&lock), -1);
  EXPECT_EQ(lock, nullptr);
}

}  // namespace
