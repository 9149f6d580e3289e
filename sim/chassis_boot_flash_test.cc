// The chassis' boot flash: what a power-on reads from it, what
// `up --flash-version` writes, and md0's update package, which the updater's
// own code must take as a patch it can install onto that flash.
#include "sim/chassis_boot_flash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "core/kv_file.h"
#include "platform/testing/temp_root.h"
#include "sim/chassis_layout.h"
#include "sim/chassis_node_files.h"
#include "updater/boot_images.h"
#include "updater/bootpart/boot_mount.h"
#include "updater/bootpart/checksum_file.h"
#include "updater/testing/patch_fixture.h"
#include "updater/version_info.h"

namespace dyo::sim::chassis {
namespace {

using updater::testing::Snapshot;

class ChassisBootFlash : public ::testing::Test {
 protected:
  std::string Node() const { return root_.dir() + "/node"; }
  std::string Boot() const { return Node() + bootpart::kBootDevice; }
  std::string Key(const std::string& file, const char* key) const {
    char buf[64] = {};
    if (KLIBCFileGetKeyValue(file.c_str(), key, buf, sizeof buf, 0) <= 0) return "";
    return buf;
  }
  // A power-on of the node: its files as the supervisor prepares them.
  void PowerOn() {
    std::string error;
    ASSERT_TRUE(PrepareNodeFiles(Node(), kNodes[1], NodePrograms{"/nonexistent/daemon"}, "", &error))
        << error;
  }
  dyo::testing::TempRoot root_;
};

TEST(ChassisFlashBuild, ParsesOnlyPositiveDecimalBuilds) {
  const struct {
    const char* text;
    bool ok;
    int build;
  } cases[] = {{"41", true, 41},         {"7", true, 7},    {"123456789", true, 123456789},
               {"", false, 0},           {"0", false, 0},   {"00", false, 0},
               {"1234567890", false, 0}, {"-3", false, 0},  {"4a", false, 0},
               {" 41", false, 0},        {"41-1", false, 0}};
  for (const auto& c : cases) {
    const auto parsed = ParseFlashBuild(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*parsed, (SystemBuild{c.build, kChassisBuild.smallfix})) << c.text;
    }
  }
}

// Both partitions as written pass the updater's own verification, and the
// build is read back from them.
TEST_F(ChassisBootFlash, WrittenFlashVerifiesAndNamesItsBuild) {
  std::string error, why;
  ASSERT_TRUE(WriteBootFlash(Node(), {41, 1}, &error)) << error;
  EXPECT_TRUE(updater::VerifyBootImages(Boot()));
  const std::string loader = Node() + bootpart::kFactoryDevice + "/boot/grub";
  EXPECT_TRUE(bootpart::VerifyImages(loader, loader + "/" + bootpart::kChecksumFileName));
  const auto read = ReadBootFlash(Node(), &why);
  ASSERT_TRUE(read) << why;
  EXPECT_EQ(*read, (SystemBuild{41, 1}));
  EXPECT_EQ(FlashStatusWord(Node()), FlashVersionOf({41, 1}));
  EXPECT_EQ(FlashVersionOf({41, 1}), "4101");
}

// A power-on reads the flash: a new board gets the chassis' flash, an older
// flash stays as it is across power cycles and sets the node's VERSION.
TEST_F(ChassisBootFlash, PowerOnReadsTheFlashInsteadOfWritingIt) {
  EXPECT_EQ(FlashStatusWord(Node()), "-");
  PowerOn();
  EXPECT_EQ(FlashStatusWord(Node()), FlashVersionOf(kChassisBuild));
  EXPECT_EQ(Key(Node() + "/etc.defaults/VERSION", "buildnumber"), std::to_string(kChassisBuild.build));

  std::string error;
  ASSERT_TRUE(WriteBootFlash(Node(), {40, 1}, &error)) << error;
  const auto flash = Snapshot(Node() + "/dev");
  for (int cycle = 0; cycle < 2; ++cycle) {
    PowerOn();
    EXPECT_EQ(Snapshot(Node() + "/dev"), flash) << "cycle " << cycle;
    EXPECT_EQ(Key(Node() + "/etc.defaults/VERSION", "buildnumber"), "40");
    EXPECT_EQ(Key(Node() + "/etc.defaults/VERSION", "smallfixnumber"), "1");
    EXPECT_EQ(FlashStatusWord(Node()), "4001");
  }
}

// A flash that cannot be read is left as it is: the node boots as build 0,
// older than any partner, and the status says so.
TEST_F(ChassisBootFlash, DamagedOrEmptyFlashIsKeptAndCountsAsBuildZero) {
  const struct {
    const char* what;
    const char* file;  // below the boot partition; "" removes every image
    const char* content;
  } cases[] = {{"altered kernel", "/zImage", "another kernel"},
               {"ramdisk without a build", "/rd.gz", "no build here\n"},
               {"no checksum file", "", nullptr}};
  for (const auto& c : cases) {
    std::string error, why;
    std::filesystem::remove_all(Node());
    ASSERT_TRUE(WriteBootFlash(Node(), {41, 1}, &error)) << error;
    if (c.content == nullptr) {
      std::filesystem::remove_all(Boot());
      std::filesystem::create_directories(Boot());
    } else {
      root_.WriteFile(std::string("/node") + bootpart::kBootDevice + c.file, c.content);
      if (std::string(c.file) == "/rd.gz") {  // reseal it: only the missing build is wrong
        std::map<std::string, std::string> images;
        for (const auto& [name, content] : Snapshot(Boot()))
          if (name != bootpart::kChecksumFileName) images[name] = content;
        root_.WriteFile(std::string("/node") + bootpart::kBootDevice + "/" + bootpart::kChecksumFileName,
                        updater::testing::ChecksumText(images));
      }
    }
    const auto before = Snapshot(Boot());
    EXPECT_FALSE(ReadBootFlash(Node(), &why)) << c.what;
    PowerOn();
    EXPECT_EQ(Snapshot(Boot()), before) << c.what;
    EXPECT_EQ(Key(Node() + "/etc.defaults/VERSION", "buildnumber"), "0") << c.what;
    EXPECT_EQ(FlashStatusWord(Node()), "damaged") << c.what;
  }
}

// md0's package is a patch the updater reads and installs: onto a flash of
// the chassis' build it leaves a flash that verifies and names the package's
// build.
TEST_F(ChassisBootFlash, UpdatePackageInstallsWithTheUpdatersOwnSteps) {
  const std::string md0 = root_.dir() + "/md0";
  std::string error;
  ASSERT_TRUE(PrepareUpdatePackage(md0, &error)) << error;
  EXPECT_EQ(Key(md0 + kMd0FlashVersionFile, "flash_version"), FlashVersionOf(kChassisBuild));
  const std::string package = md0 + kUpdatePackageDir;

  updater::PatchDescription patch;
  ASSERT_EQ(updater::ReadPatchDescription(package, &patch), 0);
  EXPECT_EQ(patch.build_number, kPackageBuild.build);

  ASSERT_TRUE(WriteBootFlash(Node(), kChassisBuild, &error)) << error;
  root_.MakeDir("/tmp");  // where the updater builds the new checksum file
  updater::PatchTable table = updater::DefaultPatchTable();
  ASSERT_TRUE(updater::InitPatch(package, Boot(), &table));
  ASSERT_TRUE(updater::InstallImages(table, package, Boot(), false, updater::DefaultFileOps()));
  EXPECT_TRUE(updater::VerifyBootImages(Boot()));
  std::string why;
  const auto read = ReadBootFlash(Node(), &why);
  ASSERT_TRUE(read) << why;
  EXPECT_EQ(*read, kPackageBuild);
}

// What an update changed on md0 stays: the package and the flash version are
// written only when missing.
TEST_F(ChassisBootFlash, UpdatePackageAndFlashVersionAreWrittenOnlyWhenMissing) {
  const std::string md0 = root_.dir() + "/md0";
  std::string error;
  ASSERT_TRUE(PrepareUpdatePackage(md0, &error)) << error;
  root_.WriteFile("/md0/.flash_version", "flash_version=\"43001\"\n");
  std::filesystem::remove(md0 + kUpdatePackageDir + "/zImage");
  const auto package = Snapshot(md0 + kUpdatePackageDir);
  ASSERT_TRUE(PrepareUpdatePackage(md0, &error)) << error;
  EXPECT_EQ(Key(md0 + kMd0FlashVersionFile, "flash_version"), "43001");
  EXPECT_EQ(Snapshot(md0 + kUpdatePackageDir), package);
  EXPECT_FALSE(std::filesystem::exists(md0 + kUpdatePackageDir + ".new"));
}

}  // namespace
}  // namespace dyo::sim::chassis
