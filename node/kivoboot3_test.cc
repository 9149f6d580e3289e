// The exports that mount boot partition 3 at a directory the caller names.
#include "node/kivoboot3.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "node/role_rig_testing.h"

namespace dyo::role::testing {
namespace {

using Kivoboot3Test = RoleRigTest;

// The partition's files are seen at the caller's directory until it is
// unmounted; the install flag is down again after the mount.
TEST_F(Kivoboot3Test, MountAtTheCallersDirectory) {
  root_.WriteFile("/dev/kivoboot3/dyo_log/messages", "old log");
  root_.WriteFile("/proc/sys/kernel/kivo_install_flag", "1");
  ASSERT_EQ(DYOMountKivoboot3("/tmp/dyo/kivoboot3"), 0) << root_.Log();
  EXPECT_EQ(root_.ReadFile("/tmp/dyo/kivoboot3/dyo_log/messages"), "old log");
  EXPECT_EQ(root_.ReadFile("/proc/sys/kernel/kivo_install_flag"), "0");
  EXPECT_EQ(DYOMountKivoboot3("/tmp/dyo/kivoboot3"), -1) << "already mounted there";
  EXPECT_EQ(DYOUmountKivoboot3("/tmp/dyo/kivoboot3"), 0);
  EXPECT_FALSE(Mounted("kivoboot3"));
  EXPECT_EQ(DYOUmountKivoboot3("/tmp/dyo/kivoboot3"), -1) << "nothing mounted";
}

// Refused directories mount nothing and still end with the flag lowered.
TEST_F(Kivoboot3Test, RefusedDirectoriesLowerTheFlag) {
  for (const char* dir : {static_cast<const char*>(nullptr), "relative/dir"}) {
    root_.WriteFile("/proc/sys/kernel/kivo_install_flag", "1");
    EXPECT_EQ(DYOMountKivoboot3(dir), -1);
    EXPECT_EQ(root_.ReadFile("/proc/sys/kernel/kivo_install_flag"), "0");
  }
  EXPECT_TRUE(LogHas("Bad parameter"));
  EXPECT_FALSE(Mounted("kivoboot3"));
  EXPECT_EQ(SetKivoBootLock(1), 0);
  EXPECT_EQ(root_.ReadFile("/proc/sys/kernel/kivo_install_flag"), "1");
  std::remove(root_.Path("/proc/sys/kernel/kivo_install_flag").c_str());
  EXPECT_EQ(SetKivoBootLock(0), -1);
}

}  // namespace
}  // namespace dyo::role::testing
