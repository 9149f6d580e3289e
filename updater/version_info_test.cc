/*
 * Table tests for VersionGate around its thresholds and for parsing a patch's VERSION file, plus
 * boundary checks of the space, staging and analysis helpers. Each test builds its own PatchNode,
 * which supplies the root holding the message file, the update log and the patch directory.
 */
#include "updater/version_info.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "updater/analysis.h"
#include "updater/codes.h"
#include "updater/progress.h"
#include "updater/staging.h"
#include "updater/testing/patch_fixture.h"

namespace dyo::updater {
namespace {

using testing::PatchNode;

// Derives the numbers the same way ReadSystemDescription does, so gate tests need no files.
// Product stays empty, so the gate logs the long upgrade wording.
SystemDescription Installed(long long major, long long minor, long long build) {
  SystemDescription d;
  d.major = std::to_string(major);
  d.minor = std::to_string(minor);
  d.build = std::to_string(build);
  d.phase = "GM";
  d.major_number = major;
  d.version = major * 100 + minor % 100;
  d.build_number = build;
  return d;
}

// Sets only the fields VersionGate reads or logs.
PatchDescription Patch(long long major, long long build) {
  PatchDescription p;
  p.major_number = major;
  p.build_number = build;
  p.product = "7.2";
  p.build = std::to_string(build);
  return p;
}

// The cases pin each edge. For example, build 7320 on 6.0 still needs an intermediate version,
// while 7321 passes directly.
TEST(VersionGate, Boundaries) {
  PatchNode node;  // a root for the message file and update log
  struct Case {
    SystemDescription in;
    PatchDescription patch;
    bool network;
    int code;
    const char* message;
  } cases[] = {
      {Installed(1, 0, 9000), Patch(7, 9999), false, kTooOldMajor, ""},
      {Installed(7, 0, 9000), Patch(1, 9999), false, kTooOldMajor, ""},
      {Installed(6, 0, 7320), Patch(7, 9999), false, kTooOldForDirect,
       "Please upgrade to KOR 6.0-7321 first."},
      {Installed(6, 0, 7321), Patch(7, 9999), false, 0, ""},
      {Installed(7, 0, 9000), Patch(7, 9000), false, kNotNewer, ""},
      {Installed(7, 0, 9000), Patch(7, 9000), true, 0, ""},
      {Installed(7, 0, 9000), Patch(7, 8999), true, kNotNewer, ""},
      {Installed(5, 2, 5564), Patch(7, 9999), false, kTooOldForDirect,
       "Please upgrade to KOR 5.2-5565 first."},
      {Installed(5, 2, 5565), Patch(7, 9999), false, kTooOldForDirect,
       "Please upgrade to KOR 6.0-7321 first."},
      {Installed(2, 0, 100), Patch(7, 9999), false, kTooOldForDirect, "Please upgrade to KOR 2.1 first."},
      {Installed(4, 2, 100), Patch(7, 9999), false, kTooOldForDirect, "Please upgrade to KOR 4.3 first."},
      {Installed(4, 3, 100), Patch(7, 9999), false, kTooOldForDirect, "Please upgrade to KOR 5.0 first."},
  };
  for (const Case& c : cases) {
    // Clearing the message file before each case makes the exact-content check below see only that
    // case's write.
    std::filesystem::remove(node.root().Path(kMessagePath));
    EXPECT_EQ(VersionGate(c.in, c.patch, c.network), c.code) << c.in.version << "-" << c.in.build_number;
    if (*c.message != '\0') {
      // The message file is expected to hold exactly one line of the form extramsg="...".
      EXPECT_EQ(node.root().ReadFile(kMessagePath), std::string("extramsg=\"") + c.message + "\"\n");
    }
  }
  // The passing cases must have left at least one tab-prefixed upgrade line in the update log.
  EXPECT_NE(node.root().ReadFile(kUpdateLogPath).find("\tUpgrade from version "), std::string::npos);
}

TEST(PatchDescription, MissingOrBadKeys) {
  PatchNode node;
  PatchDescription p;
  // The fixture's default VERSION parses, with build 42100 and extract size 100.
  ASSERT_EQ(ReadPatchDescription(node.update_dir(), &p), 0);
  EXPECT_EQ(p.build_number, 42100);
  EXPECT_EQ(p.extract, 100);
  // The cases fail in order at the missing unique, at the missing minorversion, and at a complete
  // file whose major of 0 yields version 9.
  struct Case {
    const char* text;
    int code;
  } cases[] = {
      {"majorversion=\"7\"\n", kNoPatchUnique},
      {"unique=\"kv_model\"\nmajorversion=\"7\"\n", kPatchVersion},
      {"unique=\"kv_model\"\nmajorversion=\"0\"\nminorversion=\"9\"\nbuildphase=\"GM\"\nbuildnumber=\"5\"\n"
       "extractsize=\"1\"\npackageextractsize=\"1\"\nindexdbextractsize=\"1\"\nkivohdpackimgextractsize="
       "\"1\"\n",
       kPatchVersion},
  };
  for (const Case& c : cases) {
    node.PatchFile("VERSION", c.text);
    EXPECT_EQ(ReadPatchDescription(node.update_dir(), &p), c.code) << c.text;
  }
  std::filesystem::remove(node.update_dir() + "/VERSION");
  // A missing VERSION file also gives kPatchVersion.
  EXPECT_EQ(ReadPatchDescription(node.update_dir(), &p), kPatchVersion);
}

TEST(SpaceChecks, SystemPartitionBoundary) {
  PatchNode node;
  node.root().WriteFile("/etc.defaults/kivoinfo.conf", "unique=\"kv_model\"\nsupportraid=\"yes\"\n");
  node.root().WriteFile("/dev/md0", "");
  // The device is sized at 100 + 10240 KiB, so a request of 100 passes and 101 fails.
  std::filesystem::resize_file(node.root().Path("/dev/md0"), (100 + 10240) * 1024);
  EXPECT_EQ(CheckSystemPartition(100), 0);
  EXPECT_EQ(CheckSystemPartition(101), kInstallFailed);
  EXPECT_NE(node.root().ReadFile(kMessagePath).find("System volume is insufficient"), std::string::npos);
}

TEST(SpaceChecks, VolumeRoom) {
  PatchNode node;
  node.root().MakeDir("/volume1");
  node.root().MakeDir("/volumeUSB1");
  const std::string usb = "/dev/sdq1 " + node.root().Path("/volumeUSB1") + " ext4 rw 0 0\n";
  const std::string vol1 = "/dev/md2 " + node.root().Path("/volume1") + " ext4 rw 0 0\n";
  // With only the USB volume mounted, even a 1 TiB request passes.
  node.root().WriteFile("/proc/mounts", usb);  // only external volumes: passes
  EXPECT_EQ(CheckVolumeRoom(1LL << 40), 0);
  node.root().WriteFile("/proc/mounts", vol1 + usb);
  EXPECT_EQ(CheckVolumeRoom(1), 0);
  EXPECT_EQ(CheckVolumeRoom(1LL << 40), kInstallFailed);
  EXPECT_NE(node.root().ReadFile(kMessagePath).find("Insufficient capacity for update."), std::string::npos);
}

TEST(Staging, ExtractOrMoveBoundary) {
  PatchNode node;
  // A difference of exactly 10240 does not extract, and 10241 does. A true first argument extracts
  // even with zero sizes.
  EXPECT_FALSE(ShouldExtract(false, 1000, 1000 + 10240));
  EXPECT_TRUE(ShouldExtract(false, 1000, 1000 + 10241));
  EXPECT_TRUE(ShouldExtract(true, 0, 0));
  EXPECT_FALSE(ShouldExtract(false, 0, 1LL << 40));
  // Halfway through gives 35, and a total of 0 gives 0.
  EXPECT_EQ(StagingProgress(50, 100), 35);
  EXPECT_EQ(StagingProgress(50, 0), 0);
}

TEST(Analysis, ModelIdentityMustMatch) {
  PatchNode node;
  node.root().WriteFile("/dev/md0", "");
  std::filesystem::resize_file(node.root().Path("/dev/md0"), 64 << 20);
  node.root().WriteFile("/etc.defaults/kivoinfo.conf", "unique=\"kv_model\"\nsupportraid=\"yes\"\n");
  PatchDescription p;
  EXPECT_EQ(AnalyzePatch(node.update_dir(), false, &p), 0);
  // A different unique in the patch is rejected with kUniqueDiffers.
  node.SetPatchVersion(7, 2, 42100, "kv_other");
  EXPECT_EQ(AnalyzePatch(node.update_dir(), false, &p), kUniqueDiffers);
  // A patch build of 42000 is rejected as not newer against the fixture's installed system.
  node.SetPatchVersion(7, 2, 42000);
  EXPECT_EQ(AnalyzePatch(node.update_dir(), false, &p), kNotNewer);
}

}  // namespace
}  // namespace dyo::updater
