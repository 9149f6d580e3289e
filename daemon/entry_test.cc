// The daemon's names: run the built program under each name.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/exec.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::testing::TempRoot;
using dyo::testing::WaitFor;

// Symlinks the built daemon under the temp root's bin directory, so the started process's argv[0]
// ends in `name`.
std::string LinkAs(const TempRoot& root, const std::string& name) {
  const std::string link = root.dir() + "/usr/kivo/kivodyo/bin/" + name;
  std::filesystem::create_directories(root.dir() + "/usr/kivo/kivodyo/bin");
  std::filesystem::create_symlink(std::string(DYO_DAEMON_DIR) + "/kivo_dyo_daemon", link);
  return link;
}

int RunAs(const TempRoot& root, const std::string& name) {
  dyo::ExecOptions opts;
  opts.resolve_in_root = false;
  dyo::ExecResult r;
  dyo::Exec({LinkAs(root, name)}, &r, opts);
  return r.exit_code;
}

TEST(DaemonEntry, UnknownNamesExit255WithMessage) {
  // A shared prefix is not enough: only an exact name match selects a role.
  for (const char* name : {"kivo_dyo_mgr_daemon_x", "kivo_dyo", "something"}) {
    TempRoot root;
    EXPECT_EQ(RunAs(root, name), 255) << name;
    EXPECT_NE(root.Log().find(std::string("Unknown daemon: ") + name), std::string::npos) << root.Log();
  }
}

TEST(DaemonEntry, ManagerNameReachesTheManagerMain) {
  TempRoot root;
  // Without its stage argument the manager refuses to start.
  EXPECT_EQ(RunAs(root, "kivo_dyo_mgr_daemon"), 255);
  // This error shows the manager main was reached rather than the unknown-name path.
  EXPECT_NE(root.Log().find("Error parameter, argc = 1"), std::string::npos) << root.Log();
  EXPECT_EQ(root.Log().find("Unknown daemon"), std::string::npos);
}

// The peer-link daemon does not exit by itself, so it is forked and killed once its start message
// is logged.
TEST(DaemonEntry, CommunicationNameStartsThePeerLinkDaemon) {
  TempRoot root;
  const std::string path = LinkAs(root, "kivo_dyo_comm_to_remote_daemon");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Both sides set the process group, so kill(-pid) reaches it whichever runs first.
    setpgid(0, 0);
    execl(path.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(pid, pid);
  const bool started =
      WaitFor([&] { return root.Log().find("New communication process") != std::string::npos; });
  // Kills the whole group, including any children the daemon started.
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(started) << root.Log();
  EXPECT_EQ(root.Log().find("Unknown daemon"), std::string::npos);
}

}  // namespace
