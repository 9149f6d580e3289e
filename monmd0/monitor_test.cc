/*
 * Exercises RunMonitor through fake hooks inside a temporary root that holds the member directory
 * and the trigger file. The fixture's wait hook counts scans and runs one callback per finished
 * scan, so a test can add or remove members between scans. It throws after 20 waits, so a monitor
 * that never ends fails instead of hanging. The tests check the stderr text, the number of waits,
 * what the trigger file holds afterwards and the priority calls. The last test runs the installed
 * program end to end.
 */
#include "monmd0/monitor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/exec.h"
#include "platform/testing/captured_stream.h"
#include "platform/testing/temp_root.h"

namespace dyo::monmd0 {
namespace {

// Absolute paths that the TempRoot maps under its directory; the monitor's error text shows the
// mapped path, as root_.Path(kMembers).
constexpr char kMembers[] = "/sys/block/md0/slaves";
constexpr char kTrigger[] = "/proc/sysrq-trigger";

// Thrown from the wait hook to leave RunMonitor; gtest reports the escaped exception as a test
// failure.
struct TooManyScans {};

class MonitorTest : public ::testing::Test {
 protected:
  MonitorTest() {
    root_.MakeDir(kMembers);
    // The trigger must already exist: RequestImmediateRestart opens it without creating it, so an
    // empty file lets a restart leave "b" in it.
    root_.WriteFile(kTrigger, "");
    hooks_.set_priority = [this](int nice, int io, int oom) {
      priority_calls_.push_back({nice, io, oom});
      return priority_result_;
    };
    hooks_.lock_memory = [this] { return lock_result_; };
    hooks_.wait_next_scan = [this] {
      // between_scans_[i] runs after scan i; a monitor that never ends fails.
      if (waits_ < between_scans_.size()) between_scans_[waits_]();
      // The 21st wait throws; the longest expected run here waits 6 times.
      if (++waits_ > 20) throw TooManyScans{};
    };
    hooks_.out = out_.get();
    hooks_.err = err_.get();
  }

  int Run(std::vector<const char*> args) {
    // Supplies argv[0], so each test passes only the options.
    args.insert(args.begin(), "kivodyomonmd0");
    return RunMonitor(static_cast<int>(args.size()), args.data(), hooks_);
  }
  void AddMember(const char* name) { root_.WriteFile(std::string(kMembers) + "/" + name, ""); }
  void RemoveMember(const char* name) { std::filesystem::remove(root_.Path(kMembers) + "/" + name); }

  // One countdown line per empty scan; three empty scans give 120, 60 and 0 seconds.
  static std::string Removed(int seconds) {
    return "kivodyomonmd0: All disk in md0 were removed. Reboot after " + std::to_string(seconds) +
           " second.\n";
  }
  static constexpr char kGot[] = "kivodyomonmd0: Got disks\n";

  testing::TempRoot root_;
  MonitorHooks hooks_;
  testing::CapturedStream out_, err_;
  std::vector<std::vector<int>> priority_calls_;
  int priority_result_ = 0;
  int lock_result_ = 0;
  std::vector<std::function<void()>> between_scans_;
  size_t waits_ = 0;
};

TEST_F(MonitorTest, NoMemberRestartsAfterThirdEmptyScan) {
  // Three empty scans are followed by the restart, with no wait after the third, hence 2 waits;
  // priority is set once, with the values shown.
  EXPECT_EQ(Run({"-v"}), 1);
  EXPECT_EQ(err_.text(), Removed(120) + Removed(60) + Removed(0));
  EXPECT_EQ(waits_, 2u);
  EXPECT_EQ(root_.ReadFile(kTrigger), "b");
  EXPECT_EQ(priority_calls_, (std::vector<std::vector<int>>{{-15, 0x2000, -1000}}));
  EXPECT_EQ(out_.text(), "");
}

TEST_F(MonitorTest, QuietWithoutVerbose) {
  EXPECT_EQ(Run({}), 1);
  EXPECT_EQ(err_.text(), "");
  EXPECT_EQ(root_.ReadFile(kTrigger), "b");
}

// Trace: scan 1 is empty (120); sda1 returns and scans 2 and 3 see it; after its removal, scans 4
// to 6 count down again from 120, not from 60.
TEST_F(MonitorTest, ReturningMemberResetsCountdown) {
  between_scans_ = {
      [this] { AddMember("sda1"); },     // after 120: a member is back
      [] {},                             // still there
      [this] { RemoveMember("sda1"); },  // gone again: full grace time
  };
  EXPECT_EQ(Run({"-v"}), 1);
  EXPECT_EQ(err_.text(), Removed(120) + kGot + kGot + Removed(120) + Removed(60) + Removed(0));
  EXPECT_EQ(root_.ReadFile(kTrigger), "b");
}

// Scans 1 to 4 see at least one member, even with only sdb1 left; scans 5 to 7 count down after
// both are gone, so 7 scans make 6 waits.
TEST_F(MonitorTest, MembersPresentKeepNodeRunning) {
  AddMember("sda1");
  AddMember("sdb1");
  between_scans_ = {[] {}, [this] { RemoveMember("sda1"); }, [] {}, [this] { RemoveMember("sdb1"); }};
  EXPECT_EQ(Run({"-v"}), 1);
  EXPECT_EQ(err_.text(), std::string(kGot) + kGot + kGot + kGot + Removed(120) + Removed(60) + Removed(0));
  EXPECT_EQ(waits_, 6u);
}

TEST_F(MonitorTest, MissingMemberDirectoryEndsAtOnce) {
  std::filesystem::remove_all(root_.Path("/sys/block/md0"));
  // A missing member directory ends the run before any wait and leaves the trigger untouched.
  EXPECT_EQ(Run({"-v"}), 1);
  EXPECT_EQ(err_.text(), "kivodyomonmd0: Open dir " + root_.Path(kMembers) + " failed.\n");
  EXPECT_EQ(waits_, 0u);
  EXPECT_EQ(root_.ReadFile(kTrigger), "");
}

TEST_F(MonitorTest, MissingTriggerReportsRebootFailure) {
  std::filesystem::remove(root_.Path(kTrigger));
  // The failure line is printed even without -v, and the trigger is not created.
  EXPECT_EQ(Run({}), 1);
  EXPECT_EQ(err_.text(), "kivodyomonmd0: Reboot failed.\n");
  EXPECT_FALSE(root_.Exists(kTrigger));
}

TEST_F(MonitorTest, PriorityAndMemoryLockFailuresAreNotFatal) {
  priority_result_ = -1;
  lock_result_ = -1;
  EXPECT_EQ(Run({}), 1);
  // Both failures are tolerated: the lock failure goes to stderr, the priority failure only to the
  // log, and the restart still happens.
  EXPECT_EQ(err_.text(), "kivodyomonmd0: memory lock failed.\n");
  EXPECT_NE(root_.Log().find("monitor.cc:"), std::string::npos);
  EXPECT_NE(root_.Log().find(" Failed to set priority"), std::string::npos) << root_.Log();
  EXPECT_EQ(root_.ReadFile(kTrigger), "b");
}

class MonitorUsageTest : public MonitorTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(MonitorUsageTest, OtherArgumentPrintsUsage) {
  // Any argument but "-v" prints usage to stdout and exits 1 without scanning; "" and "-vv"
  // included.
  EXPECT_EQ(Run({GetParam()}), 1);
  EXPECT_EQ(out_.text(),
            "\nkivodyomonmd0     [-v]            Verbose output\n"
            "kivodyomonmd0     [-h | --help]   Print usage\n\n");
  EXPECT_EQ(err_.text(), "");
  EXPECT_EQ(waits_, 0u);
  EXPECT_EQ(root_.ReadFile(kTrigger), "");
}

INSTANTIATE_TEST_SUITE_P(Args, MonitorUsageTest, ::testing::Values("-x", "-h", "--help", "", "-vv"));

// The installed program end to end, with the scan period scaled down. Under
// AddressSanitizer the program's memory lock would pin the sanitizer's huge
// shadow mappings, so the sanitizer build leaves this case out.
TEST(MonitorProgram, RestartsNodeWithoutMembers) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "memory lock and address sanitizer do not mix";
#endif
  testing::TempRoot root(0.0005);
  root.MakeDir(kMembers);
  root.WriteFile(kTrigger, "");
  ExecResult result;
  ExecOptions options;
  options.capture_output = true;
  options.resolve_in_root = false;
  // The test expects Exec to return -1 here while exit_code carries the program's status 1;
  // resolve_in_root is off so the binary path is used as given.
  EXPECT_EQ(Exec({DYO_MONMD0_BIN, "-v"}, &result, options), -1);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.output.find(": All disk in md0 were removed. Reboot after 0 second."), std::string::npos)
      << result.output;
  EXPECT_EQ(root.ReadFile(kTrigger), "b");
}

}  // namespace
}  // namespace dyo::monmd0
