#include "daemon/lib/manager_life.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/testing/temp_root.h"

namespace {

using dyo::testing::TempRoot;
using dyo::testing::WaitFor;
using namespace std::chrono_literals;

constexpr auto kBound = 10s;

pid_t Spawn(const std::function<void()>& body) {
  const pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  return pid;
}

[[noreturn]] void SleepForever() {
  for (;;) pause();
}

// Reads one pid written to `fd` within the bound; -1 when none came.
pid_t ReadPid(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(std::chrono::milliseconds(kBound).count())) != 1) return -1;
  pid_t pid = -1;
  return read(fd, &pid, sizeof pid) == sizeof pid ? pid : -1;
}

void WritePid(int fd) {
  const pid_t self = getpid();
  if (write(fd, &self, sizeof self) != sizeof self) _exit(9);
}

// Forks a child tied to this process that reports its pid on `ready` and
// then waits for ever.
void SpawnTiedChild(int ready) {
  const pid_t self = getpid();
  Spawn([&] {
    if (!dyo::EndWithParent(self)) _exit(3);
    WritePid(ready);
    SleepForever();
  });
}

// Reaps until no child is left; false when some are still there after the
// bound (they are then killed).
bool AllEnded(const std::vector<pid_t>& watched) {
  const bool done = WaitFor(
      [] {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
      },
      kBound);
  if (!done)
    for (pid_t pid : watched) kill(pid, SIGKILL);
  return done;
}

// Runs `body` in a child that adopts the orphans of its descendants, so the
// test can see them end and never leaves one behind. The body's exit code.
int InHarness(const std::function<int()>& body) {
  const pid_t harness = fork();
  if (harness == 0) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    _exit(body());
  }
  int status = 0;
  if (!WaitFor([&] { return waitpid(harness, &status, WNOHANG) == harness; }, 3 * kBound)) {
    kill(harness, SIGKILL);
    waitpid(harness, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ManagerLife, ChildEndsWhenItsParentIsKilled) {
  TempRoot root;
  EXPECT_EQ(InHarness([] {
              int ready[2];
              if (pipe(ready) != 0) return 10;
              const pid_t manager = Spawn([&] {
                SpawnTiedChild(ready[1]);
                SleepForever();
              });
              const pid_t child = ReadPid(ready[0]);
              if (child < 0) return 11;
              kill(manager, SIGKILL);
              waitpid(manager, nullptr, 0);
              return AllEnded({child}) ? 0 : 12;
            }),
            0);
}

TEST(ManagerLife, ChildOfAParentAlreadyGoneIsToldSo) {
  TempRoot root;
  EXPECT_EQ(InHarness([] {
              int go[2];
              if (pipe(go) != 0) return 10;
              const pid_t parent = Spawn([&] {
                const pid_t self = getpid();
                Spawn([&] {
                  char byte;
                  if (read(go[0], &byte, 1) != 1) _exit(8);
                  _exit(dyo::EndWithParent(self) ? 7 : 3);
                });
              });
              waitpid(parent, nullptr, 0);  // the parent is gone before the child asks
              if (write(go[1], "g", 1) != 1) return 11;
              int status = 0;
              if (!WaitFor([&] { return waitpid(-1, &status, WNOHANG) > 0; }, kBound)) return 12;
              return WIFEXITED(status) ? WEXITSTATUS(status) : 13;
            }),
            3);
}

// The detached peer link: it learns its manager from the environment and
// ends, with its receiver, when that manager is killed.
TEST(ManagerLife, WatcherEndsTheProcessAndItsChildrenWithTheManager) {
  TempRoot root;
  EXPECT_EQ(InHarness([] {
              int ready[2];
              if (pipe(ready) != 0) return 10;
              const pid_t manager = Spawn([] { SleepForever(); });
              const pid_t link = Spawn([&] {
                setenv(dyo::kManagerPidEnv, std::to_string(manager).c_str(), 1);
                if (!dyo::WatchManager()) _exit(4);
                if (getenv(dyo::kManagerPidEnv) != nullptr) _exit(5);
                SpawnTiedChild(ready[1]);
                SleepForever();
              });
              const pid_t receiver = ReadPid(ready[0]);
              if (receiver < 0) return 11;
              // The manager lives: the link stays.
              if (waitpid(link, nullptr, WNOHANG) != 0) return 12;
              kill(manager, SIGKILL);
              waitpid(manager, nullptr, 0);
              return AllEnded({link, receiver}) ? 0 : 13;
            }),
            0);
  EXPECT_NE(root.Log().find("ended; this process ends with it"), std::string::npos) << root.Log();
}

TEST(ManagerLife, WatcherOfAManagerAlreadyGoneEndsAtOnce) {
  TempRoot root;
  EXPECT_EQ(InHarness([] {
              const pid_t manager = Spawn([] {});
              waitpid(manager, nullptr, 0);
              const pid_t link = Spawn([&] {
                setenv(dyo::kManagerPidEnv, std::to_string(manager).c_str(), 1);
                dyo::WatchManager();
                _exit(6);  // not reached: the watch ends the process
              });
              int status = 0;
              waitpid(link, &status, 0);
              return WIFEXITED(status) ? WEXITSTATUS(status) : 13;
            }),
            0);
}

TEST(ManagerLife, WithoutAUsableManagerPidNothingIsWatched) {
  TempRoot root;
  unsetenv(dyo::kManagerPidEnv);
  EXPECT_FALSE(dyo::WatchManager());
  for (const char* bad : {"", "12x", "1", "-5", "99999999999"}) {
    setenv(dyo::kManagerPidEnv, bad, 1);
    EXPECT_FALSE(dyo::WatchManager()) << bad;
    EXPECT_EQ(getenv(dyo::kManagerPidEnv), nullptr) << bad;
  }
}

}  // namespace
