// The daemon's names: run the built program under each name.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/exec.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::testing::TempRoot;

int RunAs(const TempRoot& root, const std::string& name, std::vector<std::string> args = {}) {
  const std::string link = root.dir() + "/bin/" + name;
  std::filesystem::create_directories(root.dir() + "/bin");
  std::filesystem::create_symlink(std::string(DYO_DAEMON_DIR) + "/kivo_dyo_daemon", link);
  args.insert(args.begin(), link);
  dyo::ExecOptions opts;
  opts.resolve_in_root = false;
  dyo::ExecResult r;
  dyo::Exec(args, &r, opts);
  return r.exit_code;
}

TEST(DaemonEntry, UnknownNamesExit255WithMessage) {
  for (const char* name : {"kivo_dyo_mgr_daemon_x", "kivo_dyo", "something"}) {
    TempRoot root;
    EXPECT_EQ(RunAs(root, name), 255) << name;
    EXPECT_NE(root.Log().find(std::string("Unknown daemon: ") + name), std::string::npos) << root.Log();
  }
}

TEST(DaemonEntry, KnownNamesReachTheirMainWhateverTheDirectory) {
  TempRoot root;
  RunAs(root, "kivo_dyo_mgr_daemon", {"check_stage"});
  RunAs(root, "kivo_dyo_comm_to_remote_daemon");
  EXPECT_EQ(root.Log().find("Unknown daemon"), std::string::npos) << root.Log();
}

}  // namespace
