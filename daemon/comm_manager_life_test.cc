// The peer link started by a manager ends when that manager is killed, and
// the next manager starts a fresh one that listens again. Runs the built
// daemon in a private network namespace.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/testing/node_files.h"
#include "daemon/lib/process.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::testing::NodeFiles;
using dyo::testing::TempRoot;
using dyo::testing::WaitFor;
using namespace std::chrono_literals;

constexpr auto kBound = 10s;
constexpr int kSkipped = 77;

// A listener on the peer-link port (7300) in this network namespace.
bool PeerPortListening() {
  std::ifstream tcp("/proc/self/net/tcp");
  std::string line;
  while (std::getline(tcp, line))
    if (line.find(":1C84 00000000:0000 0A") != std::string::npos) return true;
  return false;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Kills what is left of this process's children (on failure only).
void KillChildren() {
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return;
  while (dirent* e = readdir(dir)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 1) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(text.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid())
      kill(pid, SIGKILL);
  }
  closedir(dir);
}

bool AllChildrenEnded() {
  return WaitFor(
      [] {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
      },
      kBound);
}

// A stand-in manager: starts the peer link as the manager does, then waits.
pid_t StartManager() {
  const pid_t pid = fork();
  if (pid == 0) {
    if (DYORunCommunicationDaemon() != 0) _exit(2);
    for (;;) pause();
  }
  return pid;
}

// One round: a manager starts the peer link, which listens; the manager is
// killed; every process of the link ends within the bound.
int Round(const TempRoot& root, size_t round) {
  const pid_t manager = StartManager();
  if (!WaitFor([&] { return Count(root.Log(), "New communication process") == round && PeerPortListening(); },
               kBound))
    return 20;
  if (waitpid(-1, nullptr, WNOHANG) != 0) return 21;  // nothing ended while the manager lives
  kill(manager, SIGKILL);
  waitpid(manager, nullptr, 0);
  return AllChildrenEnded() ? 0 : 22;
}

TEST(CommManagerLife, PeerLinkEndsWithItsManagerAndTheNextOneStartsAfresh) {
  TempRoot root;
  NodeFiles node(root);
  node.StartManager();
  node.SetSerial("NODE0001");
  root.MakeDir("/usr/kivo/kivodyo/bin");
  std::filesystem::create_symlink(std::string(DYO_DAEMON_DIR) + "/kivo_dyo_daemon",
                                  root.Path(DYO_COMM_DAEMON_PATH));

  const pid_t harness = fork();
  if (harness == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(kSkipped);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    int rc = Round(root, 1);
    if (rc == 0) rc = Round(root, 2);
    if (rc != 0) KillChildren();
    _exit(rc);
  }
  int status = 0;
  if (!WaitFor([&] { return waitpid(harness, &status, WNOHANG) == harness; }, 4 * kBound)) {
    kill(harness, SIGKILL);
    waitpid(harness, &status, 0);
  }
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkipped) GTEST_SKIP() << "no private network namespace (needs root)";
  EXPECT_EQ(WEXITSTATUS(status), 0) << root.Log();
}

}  // namespace
