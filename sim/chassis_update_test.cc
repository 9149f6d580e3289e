// The chassis' part of an update: the package's root archive, and its
// application to md0 at the next power-on (only the system's own files,
// the staged archive removed); md0's VERSION kept by the system files.
#include "sim/chassis_update.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/kv_file.h"
#include "platform/exec.h"
#include "platform/testing/temp_root.h"
#include "sim/chassis_boot_flash.h"
#include "sim/chassis_node_files.h"

namespace dyo::sim::chassis {
namespace {

namespace fs = std::filesystem;

class ChassisUpdate : public ::testing::Test {
 protected:
  std::string Md0() const { return root_.Path("/md0"); }
  std::string Build() const {
    char build[16] = {};
    const std::string file = Md0() + "/etc.defaults/VERSION";
    return KLIBCFileGetKeyValue(file.c_str(), "buildnumber", build, sizeof build, 0) > 0 ? build : "";
  }
  // Stages the package's root archive on md0 as the updater moves it.
  void Stage(const char* staged) const {
    std::string error;
    ASSERT_TRUE(WriteRootArchive(root_.Path("/pkg"), SystemVersionText(kPackageBuild), &error)) << error;
    fs::create_directories(Md0() + "/volume1");
    fs::rename(root_.Path("/pkg/hda1.tgz"), Md0() + staged);
  }
  dyo::testing::TempRoot root_;
};

TEST_F(ChassisUpdate, AStagedUpdateIsAppliedOnceAndKeptAcrossPowerOns) {
  std::string error;
  ASSERT_TRUE(InstallSystemFiles(Md0(), {"/bin/true"}, "aes_key=\"00\"\n", &error)) << error;
  EXPECT_EQ(Build(), std::to_string(kChassisBuild.build));
  ASSERT_NO_FATAL_FAILURE(Stage(kStagedRootArchive));
  ASSERT_TRUE(ApplyStagedUpdate(Md0(), &error)) << error;
  EXPECT_EQ(Build(), std::to_string(kPackageBuild.build));
  EXPECT_FALSE(fs::exists(Md0() + kStagedRootArchive));
  // The next power-on neither applies anything nor rewrites md0's system.
  ASSERT_TRUE(ApplyStagedUpdate(Md0(), &error)) << error;
  ASSERT_TRUE(InstallSystemFiles(Md0(), {"/bin/true"}, "aes_key=\"00\"\n", &error)) << error;
  EXPECT_EQ(Build(), std::to_string(kPackageBuild.build));
  // A node root's VERSION is always its flash's.
  ASSERT_TRUE(InstallSystemFiles(Md0(), {"/bin/true"}, "aes_key=\"00\"\n", &error, kChassisBuild)) << error;
  EXPECT_EQ(Build(), std::to_string(kChassisBuild.build));
}

TEST_F(ChassisUpdate, AnArchiveWithMoreThanTheSystemsFilesIsRefusedWhole) {
  std::string error;
  ASSERT_TRUE(InstallSystemFiles(Md0(), {"/bin/true"}, "aes_key=\"00\"\n", &error)) << error;
  root_.WriteFile("/bad/etc.defaults/VERSION", SystemVersionText(kPackageBuild));
  root_.WriteFile("/bad/etc/passwd", "intruder::0:0::/:/bin/sh\n");
  fs::create_directories(Md0() + "/volume1");
  ExecOptions o;
  o.resolve_in_root = false;
  ASSERT_EQ(Exec({"/usr/bin/tar", "-cf", Md0() + kStagedRootTar, "-C", root_.Path("/bad"),
                  "etc.defaults/VERSION", "etc/passwd"},
                 nullptr, o),
            0);
  EXPECT_FALSE(ApplyStagedUpdate(Md0(), &error));
  EXPECT_EQ(Build(), std::to_string(kChassisBuild.build));
  EXPECT_FALSE(fs::exists(Md0() + "/etc/passwd"));
  EXPECT_FALSE(fs::exists(Md0() + "/.configupdate"));
}

}  // namespace
}  // namespace dyo::sim::chassis
