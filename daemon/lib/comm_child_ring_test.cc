#include "daemon/lib/comm_child_ring.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

#include "platform/testing/temp_root.h"

namespace dyo::comm {
namespace {

// A child that sleeps until ended; `stubborn` ignores SIGTERM.
pid_t Sleeper(bool stubborn = false) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (stubborn) signal(SIGTERM, SIG_IGN);
    for (;;) pause();
  }
  return pid;
}

bool Gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// True once `pid` ignores SIGTERM (its "SigIgn" mask in /proc).
bool IgnoresSigterm(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigIgn:", 0) == 0)
      return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1) & 1) != 0;
  }
  return false;
}

TEST(ChildRing, TheEighthAndNinthConnectionsEndTheOldestChildren) {
  testing::TempRoot root;
  ChildRing ring;
  std::vector<pid_t> pids;
  for (int i = 0; i < 9; ++i) {
    const pid_t pid = Sleeper();
    ASSERT_GT(pid, 0);
    pids.push_back(pid);
    const pid_t oldest = ring.Add(pid);
    EXPECT_EQ(oldest, i >= 7 ? pids[static_cast<size_t>(i - 7)] : 0) << i;
    ring.EndOldestAndReap(oldest);
  }
  EXPECT_TRUE(Gone(pids[0]));
  EXPECT_TRUE(Gone(pids[1]));
  for (size_t i = 2; i < pids.size(); ++i) EXPECT_FALSE(Gone(pids[i])) << i;
  // Seven older children beside the newest, and the slot for the next one free.
  EXPECT_EQ(ring.slots()[ring.current()], 0);
  for (size_t i = 2; i < pids.size(); ++i) {
    kill(pids[i], SIGKILL);
    waitpid(pids[i], nullptr, 0);
  }
}

TEST(ChildRing, AChildIgnoringSigtermIsKilled) {
  testing::TempRoot root;
  ChildRing ring;
  const pid_t stubborn = Sleeper(true);
  ASSERT_TRUE(testing::WaitFor([&] { return IgnoresSigterm(stubborn); }));
  ring.Add(stubborn);
  for (int i = 0; i < 6; ++i) ring.Add(-1 - i);  // placeholders that are no processes
  ring.EndOldestAndReap(ring.Add(-100));
  EXPECT_TRUE(Gone(stubborn));
  EXPECT_NE(root.Log().find("SIGKILL to pid: "), std::string::npos) << root.Log();
}

// True once the child `pid` has ended, without reaping it.
bool EndedUnreaped(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

TEST(ChildRing, FinishedChildrenAreReapedAndOtherChildrenLeftToTheirWaiter) {
  testing::TempRoot root;
  ChildRing ring;
  // A child the ring did not record belongs to someone else, who waits for
  // it: the ring must not take its exit status.
  const pid_t other = fork();
  if (other == 0) _exit(7);
  const pid_t quick = fork();
  if (quick == 0) _exit(0);
  ring.Add(quick);
  ASSERT_TRUE(testing::WaitFor([&] { return EndedUnreaped(other); }));
  ASSERT_TRUE(testing::WaitFor([&] {
    ring.ReapFinished();
    return ring.slots()[0] == 0;
  }));
  EXPECT_TRUE(Gone(quick));
  int status = 0;
  EXPECT_EQ(waitpid(other, &status, WNOHANG), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7);
}

}  // namespace
}  // namespace dyo::comm
