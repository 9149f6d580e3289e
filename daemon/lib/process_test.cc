#include "daemon/lib/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>
#include <thread>

#include "platform/testing/temp_root.h"

namespace {

using dyo::testing::TempRoot;
using dyo::testing::WaitFor;

// A mutex that reports EPERM when another thread unlocks it, as the
// manager's mutexes are made.
struct ErrorCheckMutex {
  pthread_mutex_t m;
  ErrorCheckMutex() {
    pthread_mutexattr_t a;
    pthread_mutexattr_init(&a);
    pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&m, &a);
    pthread_mutexattr_destroy(&a);
  }
  ~ErrorCheckMutex() { pthread_mutex_destroy(&m); }
};

TEST(PthreadLock, TakesFreeMutexAndGivesUpOnHeldOne) {
  TempRoot root(0.001);
  ErrorCheckMutex mu;
  ASSERT_EQ(DYOPthreadLock(&mu.m, 3), 0);
  // Held by this thread: a second thread's tries run out.
  int other = 1;
  std::thread t([&] { other = DYOPthreadLock(&mu.m, 3); });
  t.join();
  EXPECT_EQ(other, -1);
  EXPECT_EQ(DYOPthreadUnLock(&mu.m), 0);
  EXPECT_EQ(DYOPthreadLock(nullptr, 1), -1);
  EXPECT_EQ(DYOPthreadUnLock(nullptr), -1);
}

TEST(PthreadLock, WaitsForReleaseWithinItsTries) {
  TempRoot root(0.01);
  ErrorCheckMutex mu;
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::thread holder([&] {
    pthread_mutex_lock(&mu.m);
    held = true;
    while (!release) std::this_thread::yield();
    pthread_mutex_unlock(&mu.m);
  });
  ASSERT_TRUE(WaitFor([&] { return held.load(); }));
  std::thread releaser([&] { release = true; });
  EXPECT_EQ(DYOPthreadLock(&mu.m, 0), 0);  // 15 tries of 10 ms are ample
  EXPECT_EQ(DYOPthreadUnLock(&mu.m), 0);
  releaser.join();
  holder.join();
}

TEST(PthreadLock, UnlockByNonOwnerCountsAsDone) {
  ErrorCheckMutex mu;
  pthread_mutex_lock(&mu.m);
  int rc = -2;
  std::thread t([&] { rc = DYOPthreadUnLock(&mu.m); });
  t.join();
  EXPECT_EQ(rc, 0);
  pthread_mutex_unlock(&mu.m);
}

std::atomic<int> g_thread_ran{0};
void* MarkRan(void*) {
  g_thread_ran = 1;
  return nullptr;
}

TEST(ThreadCreate, StartsDetachedThread) {
  pthread_t t;
  EXPECT_EQ(ThreadCreate(&t, MarkRan), 0);
  EXPECT_TRUE(WaitFor([] { return g_thread_ran.load() == 1; }));
  EXPECT_EQ(ThreadCreate(&t, nullptr), -1);
}

TEST(ProcFork, NeedsNameAndLogsChild) {
  TempRoot root;
  EXPECT_EQ(DYOProcFork(nullptr), -1);
  const pid_t pid = DYOProcFork("Unit-Test-Child");
  if (pid == 0) _exit(7);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_NE(root.Log().find("DYO Manager fork process \"Unit-Test-Child\", pid"), std::string::npos);
  EXPECT_NE(root.Log().find("Please give me a process name."), std::string::npos);
}

// A child is made only while no working thread holds the fork gate: a
// thread inside the allocator or the log at the fork would leave the child
// with that lock taken for ever. The child's own gate starts free.
TEST(ProcFork, WaitsForTheWorkingThreadsToLeaveTheGate) {
  TempRoot root;
  std::atomic<bool> holding{false};
  std::promise<void> release;
  std::thread worker([&, let_go = release.get_future()] {
    DYOForkGateEnter();
    holding = true;
    let_go.wait();
    DYOForkGateLeave();
  });
  ASSERT_TRUE(WaitFor([&] { return holding.load(); }));
  std::atomic<pid_t> forked{0};
  std::thread forker([&] {
    const pid_t pid = DYOProcFork("Gate-Test-Child");
    if (pid == 0) {
      // Single-threaded child: the gate must be free here.
      DYOForkGateEnter();
      DYOForkGateLeave();
      _exit(3);
    }
    forked = pid;
  });
  EXPECT_FALSE(WaitFor([&] { return forked.load() != 0; }, std::chrono::milliseconds(300)))
      << "forked while a thread held the gate";
  release.set_value();
  ASSERT_TRUE(WaitFor([&] { return forked.load() != 0; }));
  forker.join();
  worker.join();
  int status = 0;
  ASSERT_EQ(waitpid(forked.load(), &status, 0), forked.load());
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(root.Log().find("did not pause"), std::string::npos);
}

// A working thread that forks itself (a take-over reserving the disks from a
// state-controller thread) does not wait for its own hold of the gate, and
// still holds it afterwards, as its child does.
TEST(ProcFork, AThreadHoldingTheGateForksWithoutWaitingForItself) {
  TempRoot root;
  DYOForkGateEnter();
  const pid_t pid = DYOProcFork("Gate-Holder-Child");
  if (pid == 0) {
    DYOForkGateLeave();
    _exit(4);
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_EQ(root.Log().find("did not pause"), std::string::npos) << root.Log();
  // Still held here: another thread's fork waits until it is let go.
  std::atomic<pid_t> forked{0};
  std::thread forker([&] {
    const pid_t child = DYOProcFork("Gate-Second-Child");
    if (child == 0) _exit(0);
    forked = child;
  });
  EXPECT_FALSE(WaitFor([&] { return forked.load() != 0; }, std::chrono::milliseconds(300)));
  DYOForkGateLeave();
  ASSERT_TRUE(WaitFor([&] { return forked.load() != 0; }));
  forker.join();
  ASSERT_EQ(waitpid(forked.load(), &status, 0), forked.load());
}

// The detached child is no child of the caller: the caller has nothing to
// wait for, and the child runs on in a session of its own.
TEST(ProcFork, DetachedChildOutlivesItsMiddleAndIsNotTheCallersChild) {
  TempRoot root;
  const std::string report = root.Path("/detached");
  const pid_t pid = DYOProcForkDetached("Detached-Test-Child");
  if (pid == 0) {
    FILE* f = std::fopen(report.c_str(), "w");
    if (f != nullptr) {
      std::fprintf(f, "%d %d", static_cast<int>(getsid(0)), static_cast<int>(getpid()));
      std::fclose(f);
    }
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitFor([&] { return root.ReadFile("/detached").find(' ') != std::string::npos; }));
  int sid = 0, child = 0;
  ASSERT_EQ(std::sscanf(root.ReadFile("/detached").c_str(), "%d %d", &sid, &child), 2);
  EXPECT_EQ(sid, static_cast<int>(pid)) << "the session the middle process opened";
  EXPECT_NE(child, static_cast<int>(pid));
  EXPECT_NE(sid, static_cast<int>(getsid(0)));
  EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1) << "the child is not the caller's to reap";
  EXPECT_EQ(errno, ECHILD);
}

TEST(RunCommunicationDaemon, StartsTheProgramFromTheRootOrFails) {
  TempRoot root;
  EXPECT_EQ(DYORunCommunicationDaemon(), -1);
  EXPECT_NE(root.Log().find("Failed to execute command '" DYO_COMM_DAEMON_PATH " &'"), std::string::npos);
  root.WriteFile(DYO_COMM_DAEMON_PATH, "#!/bin/sh\n[ $# -eq 0 ] && touch \"$DYO_ROOT/started\"\n");
  chmod(root.Path(DYO_COMM_DAEMON_PATH).c_str(), 0755);
  EXPECT_EQ(DYORunCommunicationDaemon(), 0);
  EXPECT_TRUE(WaitFor([&] { return root.Exists("/started"); }));
}

}  // namespace
