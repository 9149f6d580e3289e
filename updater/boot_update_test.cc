#include "updater/boot_update.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/ipc_namespace.h"
#include "updater/bootpart/checksum_file.h"
#include "updater/codes.h"
#include "updater/progress.h"
#include "updater/testing/patch_fixture.h"

namespace dyo::updater {
namespace {

using testing::FaultyOps;
using testing::PatchNode;
using testing::Snapshot;

class BootUpdateTest : public ::testing::Test {
 protected:
  // Points `ops` at the fixture's FaultyOps, so a fault set on `ops_` before the call reaches the
  // update.
  FlashParams Params() {
    FlashParams p;
    p.update_dir = node_.update_dir();
    p.volume = PatchNode::kVolume;
    p.installed_build = 42000;
    p.ops = &ops_;
    return p;
  }
  PatchNode node_;
  FaultyOps ops_;
};

TEST_F(BootUpdateTest, InstallsTheNewImagesAndRebuildsTheChecksumFile) {
  DYO_REQUIRE_PRIVATE_IPC();
  const FlashResult r = UpdateBootPartition(Params());
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(r.backup_disposable);
  const auto boot = Snapshot(node_.boot_dir());
  EXPECT_EQ(boot.at("zImage"), "new kernel");
  EXPECT_EQ(boot.at("vendor"), "new vendor");
  // The program, VERSION and the patch-side "vender" name must not appear on the partition; the
  // patch's "vender" is installed as "vendor".
  EXPECT_EQ(boot.count("updater") + boot.count("VERSION") + boot.count("vender"), 0u);
  // The rebuilt checksum file must start with a valid header line, and the images must then verify
  // against it.
  EXPECT_TRUE(
      bootpart::IsChecksumHeader(boot.at("checksum.kivo").substr(0, boot.at("checksum.kivo").find('\n'))));
  EXPECT_TRUE(VerifyBootImages(node_.boot_dir()));
  // The backup keeps the images that were there before the install.
  EXPECT_EQ(Snapshot(BackupDir(PatchNode::kVolume)).at("zImage"), "old kernel");
  EXPECT_EQ(node_.root().ReadFile("/tmp/update.progress"), "P:100:      ");
  EXPECT_FALSE(node_.Mounted());
  EXPECT_EQ(node_.SemValue(), 1);
  EXPECT_FALSE(node_.root().Exists("/tmp/checksum.kivo.tmp"));
}

TEST_F(BootUpdateTest, APatchWithoutVendorKeepsTheInstalledOne) {
  DYO_REQUIRE_PRIVATE_IPC();
  std::filesystem::remove(node_.update_dir() + "/vender");
  // The patch is sealed again after the file is removed.
  node_.SealPatch();
  EXPECT_EQ(UpdateBootPartition(Params()).code, 0);
  // With no "vender" row present, the partition keeps its old vendor image and still verifies.
  EXPECT_EQ(Snapshot(node_.boot_dir()).at("vendor"), "old vendor");
  EXPECT_TRUE(VerifyBootImages(node_.boot_dir()));
}

TEST_F(BootUpdateTest, AMissingRequiredImageStopsBeforeAnythingIsWritten) {
  DYO_REQUIRE_PRIVATE_IPC();
  const auto before = Snapshot(node_.boot_dir());
  std::filesystem::remove(node_.update_dir() + "/rd.gz");
  EXPECT_EQ(UpdateBootPartition(Params()).code, kPatchInfo);
  // rd.gz is a required image, so InitPatch fails and the partition is left byte for byte as it
  // was.
  EXPECT_EQ(Snapshot(node_.boot_dir()), before);
  EXPECT_NE(node_.root().Log().find("Lake of rd.gz for upgrade"), std::string::npos);
  EXPECT_EQ(node_.SemValue(), 1);
}

TEST_F(BootUpdateTest, SmallUpdateKeepsTheChecksumFileAndSkipsVerification) {
  DYO_REQUIRE_PRIVATE_IPC();
  const auto before = Snapshot(node_.boot_dir());
  FlashParams p = Params();
  p.small = true;
  EXPECT_EQ(UpdateBootPartition(p).code, 0);
  const auto after = Snapshot(node_.boot_dir());
  // Small-update mode leaves the checksum file unchanged while still installing the new kernel.
  EXPECT_EQ(after.at("checksum.kivo"), before.at("checksum.kivo"));
  EXPECT_EQ(after.at("zImage"), "new kernel");
  EXPECT_TRUE(node_.root().ReadFile("/calls.mount").size() > 0);
}

// Every injected failure leaves the boot partition as it was.
TEST_F(BootUpdateTest, FailuresLeaveTheOldImagesInPlace) {
  DYO_REQUIRE_PRIVATE_IPC();
  struct Case {
    const char* name;
    std::function<void(PatchNode&, FaultyOps&, FlashParams&)> inject;
    int code;
  } cases[] = {
      {"mount", [](PatchNode& n, FaultyOps&, FlashParams&) { n.root().WriteFile("/fail.mount", "1\n"); },
       kVerifyFailed},
      {"backup", [](PatchNode&, FaultyOps& o, FlashParams&) { o.fail_copy_to = "kivob@ckup/rd.gz"; },
       kBackupFailed},
      {"copy",
       [](PatchNode&, FaultyOps& o, FlashParams&) {
         o.fail_copy_to = "bootmnt/rd.gz";
         // Only one copy fails, so the restore after the install failure can still write rd.gz
         // back.
         o.fail_times = 1;
       },
       kInstallFailed},
      {"verify", [](PatchNode&, FaultyOps& o, FlashParams&) { o.corrupt_from = "upd@te/zImage"; },
       kVerifyFailed},
      {"factory", [](PatchNode&, FaultyOps& o, FlashParams&) { o.fail_copy_to = "grub/stage2"; },
       kVerifyFailed},
      {"bios", [](PatchNode&, FaultyOps&, FlashParams& p) { p.bios = [] { return -1; }; }, kVerifyFailed},
  };
  for (const Case& c : cases) {
    // Each case gets a new node and FaultyOps, so no injected fault carries over to the next case.
    PatchNode node;
    FaultyOps ops;
    FlashParams p = Params();
    p.update_dir = node.update_dir();
    p.ops = &ops;
    p.installed_build = 100;  // the factory step always writes the boot loader
    c.inject(node, ops, p);
    const auto before = Snapshot(node.boot_dir());
    const FlashResult r = UpdateBootPartition(p);
    EXPECT_EQ(r.code, c.code) << c.name;
    // In every case either nothing was written or the rollback restored every image, so the backup
    // is no longer needed.
    EXPECT_TRUE(r.backup_disposable) << c.name;
    EXPECT_EQ(Snapshot(node.boot_dir()), before) << c.name;
    EXPECT_FALSE(node.Mounted()) << c.name;
    EXPECT_EQ(node.SemValue(), 1) << c.name;
    // The temporary checksum file must be gone on failure paths too.
    EXPECT_FALSE(node.root().Exists("/tmp/checksum.kivo.tmp")) << c.name;
  }
}

TEST_F(BootUpdateTest, GroupModeVerifyFailureStopsWithoutRollback) {
  DYO_REQUIRE_PRIVATE_IPC();
  ops_.corrupt_from = "upd@te/zImage";
  FlashParams p = Params();
  p.group = true;
  const FlashResult r = UpdateBootPartition(p);
  EXPECT_EQ(r.code, kVerifyFailed);
  // Group mode makes no backup directory, and a verify failure there reports the backup as still
  // needed.
  EXPECT_FALSE(r.backup_disposable);
  EXPECT_FALSE(std::filesystem::exists(BackupDir(PatchNode::kVolume)));
  EXPECT_EQ(node_.SemValue(), 1);
}

TEST_F(BootUpdateTest, FactoryBootLoaderFollowsBuildThresholdAndVersion) {
  DYO_REQUIRE_PRIVATE_IPC();
  struct Case {
    long long build;
    const char* installed_ver;
    const char* patch_ver;
    bool written;
  } cases[] = {
      {5598, "5", "5", true},   {5599, "5", "5", false},     {42000, "4", "5", true},
      {42000, "0", "5", false}, {42000, "100", "99", false},
  };
  for (const Case& c : cases) {
    PatchNode node;
    // The installed version goes on the factory device; the patch's version goes into the patch.
    node.root().WriteFile("/dev/kivoboot1/GRUB_VER",
                          std::string("GRUB_VERSION=\"") + c.installed_ver + "\"\n");
    node.PatchFile("GRUB_VER", std::string("GRUB_VERSION=\"") + c.patch_ver + "\"\n");
    FlashParams p = Params();
    p.update_dir = node.update_dir();
    p.installed_build = c.build;
    EXPECT_EQ(UpdateBootPartition(p).code, 0) << c.build << " " << c.installed_ver;
    const auto factory = Snapshot(node.factory_dir());
    EXPECT_EQ(factory.at("boot/grub/stage2") == "new stage2", c.written) << c.build << " " << c.installed_ver;
    if (c.written) {
      // A written boot loader must verify against the factory partition's own checksum file.
      EXPECT_TRUE(bootpart::VerifyImages(node.factory_dir() + "/boot/grub",
                                         node.factory_dir() + "/boot/grub/checksum.kivo"));
    }
    EXPECT_FALSE(node.root().Exists("/tmp/stage2.boot1"));
  }
}

TEST_F(BootUpdateTest, BootLoaderScriptRunsWithoutAShellCommandLine) {
  DYO_REQUIRE_PRIVATE_IPC();
  // The archive on the boot device must be removed even though the patch has no script.
  node_.root().WriteFile("/dev/kivoboot2/i211Tools.tgz", "x");
  FlashParams p = Params();
  EXPECT_EQ(RunBootLoaderCheck(p), 0);
  EXPECT_FALSE(node_.root().Exists("/dev/kivoboot2/i211Tools.tgz"));
  node_.PatchFile("uboot_do_upd.sh", "echo \"$@\" > \"$DYO_ROOT/uboot.args\"\nexit 0\n");
  p.group = true;
  EXPECT_EQ(RunBootLoaderCheck(p), 0);
  // The script receives only "-g" in group mode, one argument per argv entry.
  EXPECT_EQ(node_.root().ReadFile("/uboot.args"), "-g\n");
  node_.PatchFile("uboot_do_upd.sh", "kill -9 $$\n");
  // A script killed by a signal gives a negative exit code, which is the only case reported as
  // kPatchInfo.
  EXPECT_EQ(RunBootLoaderCheck(p), kPatchInfo);
  EXPECT_EQ(node_.SemValue(), 1);
}

}  // namespace
}  // namespace dyo::updater
