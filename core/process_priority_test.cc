// DYOSetPriority changes the calling process, so every case runs in a forked
// child that reports back through its exit status; the test process keeps its
// own priorities.
#include "core/process_priority.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>

#include "platform/testing/temp_root.h"

namespace {

constexpr int kIoprioWhoProcess = 1;
constexpr int kBestEffortLowest = (2 << 13) | 7;  // class best-effort, level 7
constexpr int kInvalidIoClass = 7 << 13;

// Exit status of `body` run in a child (255 when the child did not exit).
int RunInChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return 255;
  return WEXITSTATUS(status);
}

int OwnOomScore() {
  std::ifstream in("/proc/self/oom_score_adj");
  int v = -99999;
  in >> v;
  return v;
}

// Values any process may set on itself: a weaker nice value, the lowest
// best-effort I/O level and a higher out-of-memory score.
struct Harmless {
  int nice = std::min(getpriority(PRIO_PROCESS, 0) + 2, 19);
  int oom = std::max(OwnOomScore(), 500);
};

struct Case {
  const char* name;
  int io;
  int oom_offset;           // added to the harmless oom score
  const char* failure_log;  // nullptr: success expected
};

class SetPriorityTest : public ::testing::TestWithParam<Case> {
 protected:
  dyo::testing::TempRoot root_;
};

TEST_P(SetPriorityTest, AppliesEveryStepAndReportsEachFailure) {
  const Case& c = GetParam();
  const Harmless h;
  const int oom = h.oom + c.oom_offset;
  const bool expect_ok = c.failure_log == nullptr;
  const int code = RunInChild([&] {
    const int rc = DYOSetPriority(h.nice, c.io, oom);
    if (rc != (expect_ok ? 0 : -1)) return 1;
    // The steps that can succeed took effect even when another one failed.
    if (getpriority(PRIO_PROCESS, 0) != h.nice) return 2;
    if (c.io != kInvalidIoClass && syscall(SYS_ioprio_get, kIoprioWhoProcess, 0) != c.io) return 3;
    if (c.oom_offset == 0 && OwnOomScore() != oom) return 4;
    return 0;
  });
  EXPECT_EQ(code, 0);
  if (expect_ok) {
    EXPECT_EQ(root_.Log(), "");
  } else {
    EXPECT_NE(root_.Log().find(c.failure_log), std::string::npos) << root_.Log();
    EXPECT_EQ(root_.Log().find("Failed to set cpu priority"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetPriorityTest,
    ::testing::Values(Case{"AllApplied", kBestEffortLowest, 0, nullptr},
                      Case{"BadIoClass", kInvalidIoClass, 0, "Failed to set io priority"},
                      Case{"OomOutOfRange", kBestEffortLowest, 5000, "Failed to set oom priority"}),
    [](const auto& info) { return std::string(info.param.name); });

// Removes CAP_SYS_NICE from the effective set of the calling (child) process.
bool DropNiceCapability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

TEST(SetPriority, RaisingCpuPriorityWithoutPrivilegeFails) {
  dyo::testing::TempRoot root;
  const Harmless h;
  EXPECT_EQ(RunInChild([&] {
              if (!DropNiceCapability()) return 2;
              return DYOSetPriority(-15, kBestEffortLowest, h.oom) == -1 ? 0 : 1;
            }),
            0);
  EXPECT_NE(root.Log().find("Failed to set cpu priority"), std::string::npos) << root.Log();
}

}  // namespace
