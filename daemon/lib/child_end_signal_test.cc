#include "daemon/lib/child_end_signal.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dyo::comm {
namespace {

bool ChldBlocked() {
  sigset_t now;
  sigprocmask(SIG_SETMASK, nullptr, &now);
  return sigismember(&now, SIGCHLD) == 1;
}

// The checks run in a process of their own: the signal mask belongs to a
// thread, and the receiver that uses this has one thread. Its exit status is
// 0, or the number of the first check that failed.
int CheckInOwnProcess() {
  if (ChldBlocked()) return 1;
  ChildEndSignal ends;
  if (!ends.valid() || !ChldBlocked()) return 2;
  if (ends.Take()) return 3;  // no child ended yet
  const pid_t kid = fork();
  if (kid == 0) {
    // A connection child goes on without an exec, with the mask it would
    // have had.
    ends.Release();
    _exit(ChldBlocked() ? 1 : 0);
  }
  pollfd p{ends.fd(), POLLIN, 0};
  if (poll(&p, 1, 10000) != 1) return 4;  // the child's end wakes a poll
  if (!ends.Take() || ends.Take()) return 5;
  int st = 0;
  if (waitpid(kid, &st, 0) != kid || !WIFEXITED(st) || WEXITSTATUS(st) != 0) return 6;
  ends.Release();
  if (ChldBlocked()) return 7;
  return 0;
}

TEST(ChildEndSignal, AChildsEndWakesThePollAndForkedChildrenGetTheMaskBack) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) _exit(CheckInOwnProcess());
  int st = 0;
  ASSERT_EQ(waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0) << "check " << WEXITSTATUS(st) << " failed";
}

}  // namespace
}  // namespace dyo::comm
