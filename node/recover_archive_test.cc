// The recover archive: its build on the serving node and the rewrite of the
// boot device from it on the receiving node, against stand-in boot and
// factory partitions.
#include "node/recover_archive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "node/archive_unpack.h"
#include "platform/exec.h"
#include "platform/testing/ipc_namespace.h"
#include "updater/bootpart/checksum_file.h"
#include "updater/bootpart/testing/standins.h"
#include "updater/testing/patch_fixture.h"

namespace dyo::recover {
namespace {

namespace fs = std::filesystem;
using updater::testing::ChecksumText;
using updater::testing::PatchNode;
using updater::testing::Snapshot;

// vendor is left out of /src/kernel, but the kernel checksum is generated from all four entries.
// Its expected content matches the update file named "vender".
const std::map<std::string, std::string> kNewImages = {{"zImage", "new kernel"},
                                                       {"rd.gz", "new ramdisk"},
                                                       {"vendor", "new vendor"},
                                                       {"grub_cksum.kivo", "new grub sums"}};

// Runs the host tar without resolving it under the test root, so archives are packed and unpacked
// independently of the code under test.
int HostTar(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/tar"};
  argv.insert(argv.end(), args.begin(), args.end());
  ExecOptions o;
  o.resolve_in_root = false;
  return Exec(argv, nullptr, o);
}

class RecoverArchive : public ::testing::Test {
 public:
  void SetUp() override {
    // Makes the code's tar path resolve inside the test root.
    bootpart::testing::LinkHostTool(root(), "/bin/tar", "/usr/bin/tar");
    root().MakeDir("/tmp/dyo");
  }
  testing::TempRoot& root() { return node_.root(); }
  std::string Real(const std::string& p) { return root().Path(p); }

  // The files an archive from the partner carries, laid out under /src:
  // "patch" (the update directory's files) and "kernel" (the boot files).
  void LayOutPartnerFiles() {
    // If the updater script ever runs, it creates updater.ran under the root, which the tests
    // check for.
    for (const auto& [name, content] :
         std::map<std::string, std::string>{{"vender", "new vendor"},
                                            {"updater", "#!/bin/sh\ntouch \"$DYO_ROOT/updater.ran\"\n"},
                                            {"stage2", "new stage2"},
                                            {"GRUB_VER", "GRUB_VERSION=\"5\"\n"},
                                            {"checksum.kivo", "# Kivocksum 0\n"}})
      root().WriteFile("/src/patch/" + name, content);
    for (const auto& [name, content] : kNewImages)
      if (name != "vendor") root().WriteFile("/src/kernel/" + name, content);
    // The kernel checksum file covers kNewImages, so altering any kernel file afterwards fails
    // verification.
    root().WriteFile("/src/kernel/checksum.kivo", ChecksumText(kNewImages));
  }
  void PackKernel(const std::vector<std::string>& names) {
    // The kernel archive is written into /src/patch, so PackArchive picks it up with the update
    // files.
    std::vector<std::string> args = {"-zcf", Real("/src/patch/") + kKernelArchiveName, "-C",
                                     Real("/src/kernel")};
    args.insert(args.end(), names.begin(), names.end());
    ASSERT_EQ(HostTar(args), 0);
  }
  // Packs /src/patch (every file, or `names`) into the received archive.
  void PackArchive(std::vector<std::string> names = {}, std::vector<std::string> extra = {}) {
    // With no names given, every entry of /src/patch is packed, including the links and
    // directories that the refusal cases add.
    if (names.empty())
      for (const auto& e : fs::directory_iterator(Real("/src/patch"))) names.push_back(e.path().filename());
    std::vector<std::string> args = {"-zcf", Real(kRecoverArchive)};
    // The extra options come before -C so that -P and --transform apply to the members.
    args.insert(args.end(), extra.begin(), extra.end());
    args.insert(args.end(), {"-C", Real("/src/patch")});
    args.insert(args.end(), names.begin(), names.end());
    ASSERT_EQ(HostTar(args), 0);
  }
  void GoodArchive() {
    LayOutPartnerFiles();
    PackKernel({"checksum.kivo", "grub_cksum.kivo", "rd.gz", "zImage"});
    PackArchive();
  }

  PatchNode node_;
};

TEST_F(RecoverArchive, OverrideWritesTheVerifiedImagesWithoutRunningTheReceivedUpdater) {
  DYO_REQUIRE_PRIVATE_IPC();
  GoodArchive();
  // A successful override must write every image and verify it, never copy or run the received
  // updater, remove the archive, unmount the partition and leave the semaphore at 1.
  ASSERT_EQ(DYOOverrideSATADOM(), 0) << root().Log();
  const auto boot = Snapshot(node_.boot_dir());
  for (const auto& [name, content] : kNewImages) EXPECT_EQ(boot.at(name), content) << name;
  EXPECT_TRUE(bootpart::VerifyImages(node_.boot_dir(), node_.boot_dir() + "/checksum.kivo"));
  EXPECT_EQ(boot.count("updater"), 0u);
  EXPECT_FALSE(root().Exists("/updater.ran"));
  EXPECT_FALSE(root().Exists(kRecoverArchive));
  EXPECT_FALSE(node_.Mounted());
  EXPECT_EQ(node_.SemValue(), 1);
}

// The boot partition's checksum file lists the boot images only: the update
// directory's line for the boot loader stays, so a system old enough to have
// its factory partition rewritten is recovered too.
TEST_F(RecoverArchive, OverrideOfAnOldSystemRewritesTheBootLoaderFromTheUpdateDirectory) {
  DYO_REQUIRE_PRIVATE_IPC();
  node_.SetInstalled(7, 1, 42);
  LayOutPartnerFiles();
  // The update directory's checksum file carries the stage2 line, and the factory partition must
  // end up with the new stage2 content.
  root().WriteFile(
      "/src/patch/checksum.kivo",
      ChecksumText({{"stage2", "new stage2"}, {"vender", "new vendor"}, {"zImage", "old kernel"}}));
  PackKernel({"checksum.kivo", "grub_cksum.kivo", "rd.gz", "zImage"});
  PackArchive();
  ASSERT_EQ(DYOOverrideSATADOM(), 0) << root().Log();
  const auto boot = Snapshot(node_.boot_dir());
  for (const auto& [name, content] : kNewImages) EXPECT_EQ(boot.at(name), content) << name;
  const auto factory = Snapshot(node_.factory_dir());
  bool stage2 = false;
  // Any factory file with the new stage2 content satisfies the check; its name is not checked.
  for (const auto& [name, content] : factory) stage2 = stage2 || content == "new stage2";
  EXPECT_TRUE(stage2) << root().Log();
}

TEST_F(RecoverArchive, RefusedArchivesLeaveTheBootPartitionByteIdentical) {
  DYO_REQUIRE_PRIVATE_IPC();
  // Taken once, before any case, so that every refused archive must leave the boot partition byte
  // identical to it.
  const auto before = Snapshot(node_.boot_dir());
  struct Case {
    const char* name;
    std::function<void(RecoverArchive&)> make;
  };
  const std::vector<std::string> four = {"checksum.kivo", "grub_cksum.kivo", "rd.gz", "zImage"};
  const Case cases[] = {
      {"a symbolic link",
       [](RecoverArchive& t) {
         t.GoodArchive();
         // A link pointing outside the root, which must be refused rather than followed.
         fs::create_symlink("/etc/passwd", t.Real("/src/patch/link"));
         t.PackArchive();
       }},
      {"a hard link",
       [](RecoverArchive& t) {
         t.GoodArchive();
         fs::create_hard_link(t.Real("/src/patch/stage2"), t.Real("/src/patch/stage3"));
         t.PackArchive();
       }},
      {"a name climbing out",
       [](RecoverArchive& t) {
         t.GoodArchive();
         // -P keeps the leading "../" in the member name. The check for "/stage2" below proves
         // nothing was written outside the extraction point.
         t.PackArchive({}, {"-P", "--transform=s,^stage2,../stage2,"});
       }},
      {"an absolute name",
       [](RecoverArchive& t) {
         t.GoodArchive();
         // With -P the absolute name survives packing, and "/tmp/stage2" must not appear.
         t.PackArchive({}, {"-P", "--transform=s,^stage2,/tmp/stage2,"});
       }},
      {"a directory",
       [](RecoverArchive& t) {
         t.GoodArchive();
         t.root().WriteFile("/src/patch/sub/x", "x");
         t.PackArchive();
       }},
      {"kernel images outside the kernel archive",
       [](RecoverArchive& t) {
         t.GoodArchive();
         // A zImage outside the kernel archive must be refused even though the kernel archive
         // itself is good.
         t.root().WriteFile("/src/patch/zImage", "other kernel");
         t.PackArchive();
       }},
      {"no kernel archive",
       [](RecoverArchive& t) {
         t.LayOutPartnerFiles();
         t.PackArchive();
       }},
      {"a kernel archive with an extra member",
       [four](RecoverArchive& t) {
         t.LayOutPartnerFiles();
         t.root().WriteFile("/src/kernel/extra", "x");
         auto names = four;
         names.push_back("extra");
         t.PackKernel(names);
         t.PackArchive();
       }},
      {"a kernel archive missing an image",
       [](RecoverArchive& t) {
         t.LayOutPartnerFiles();
         t.PackKernel({"checksum.kivo", "grub_cksum.kivo", "rd.gz"});
         t.PackArchive();
       }},
      {"an image that does not match its checksum",
       [four](RecoverArchive& t) {
         t.LayOutPartnerFiles();
         // Changed after the checksum file was written from kNewImages, so it no longer matches
         // its checksum line.
         t.root().WriteFile("/src/kernel/zImage", "altered kernel");
         t.PackKernel(four);
         t.PackArchive();
       }},
      {"not an archive", [](RecoverArchive& t) { t.root().WriteFile(kRecoverArchive, "garbage"); }},
      {"no archive at all", [](RecoverArchive&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // /src is wiped so no case's files leak into the next one.
    fs::remove_all(Real("/src"));
    c.make(*this);
    EXPECT_EQ(DYOOverrideSATADOM(), -1);
    EXPECT_EQ(Snapshot(node_.boot_dir()), before);
    EXPECT_FALSE(root().Exists(kRecoverArchive));
    EXPECT_FALSE(root().Exists("/stage2"));
    EXPECT_FALSE(root().Exists("/tmp/stage2"));
    EXPECT_FALSE(root().Exists("/updater.ran"));
  }
  // A value of 1 after all the cases shows that every refusal released the semaphore.
  EXPECT_EQ(node_.SemValue(), 1);
}

TEST_F(RecoverArchive, AFailureAfterTheWriteRollsTheBootPartitionBack) {
  DYO_REQUIRE_PRIVATE_IPC();
  GoodArchive();
  const auto before = Snapshot(node_.boot_dir());
  // The boot partition mounts (install, verify); then each of the five
  // factory attempts fails both its mounts (two file-system types).
  std::string lines;
  // Mounts 1 and 2 are the boot partition's install and verify mounts. Five factory attempts times
  // two file-system types give mounts 3 to 12, and all of them fail.
  for (int n = 3; n <= 12; ++n) lines += std::to_string(n) + "\n";
  root().WriteFile("/fail.mount", lines);
  EXPECT_EQ(DYOOverrideSATADOM(), -1);
  EXPECT_EQ(Snapshot(node_.boot_dir()), before) << root().Log();
  // The restore message proves the new images were written and then rolled back, not refused
  // before the write.
  EXPECT_NE(root().Log().find("Restoring [zImage]"), std::string::npos)
      << "the new images were written first";
  EXPECT_FALSE(node_.Mounted());
  EXPECT_EQ(node_.SemValue(), 1);
}

TEST_F(RecoverArchive, OneOverrideAtATime) {
  DYO_REQUIRE_PRIVATE_IPC();
  GoodArchive();
  const auto before = Snapshot(node_.boot_dir());
  {
    // While this lock is held, the override is refused. After the block ends, the lock is
    // released.
    const auto held = TakeRecoverLock();
    ASSERT_TRUE(held);
    EXPECT_EQ(DYOOverrideSATADOM(), -1);
    EXPECT_EQ(Snapshot(node_.boot_dir()), before);
  }
  // The refused override removed the archive, so it is packed again.
  GoodArchive();
  EXPECT_EQ(DYOOverrideSATADOM(), 0) << root().Log();
}

// The serving side: the update directory of this node and its boot partition.
class RecoverArchiveBuild : public RecoverArchive {
 protected:
  void SetUp() override {
    RecoverArchive::SetUp();
    // The update directory also holds kernel images and a subdirectory, and the build must leave
    // them out.
    for (const char* name : {"updater", "VERSION", "stage2", "rd.gz", "zImage"})
      root().WriteFile(std::string(kPatchDir) + "/" + name, std::string("patch ") + name);
    root().WriteFile(std::string(kPatchDir) + "/sub/nested", "x");
  }
  std::map<std::string, std::string> Unpacked(const std::string& archive, const std::string& dir) {
    fs::create_directories(dir);
    EXPECT_EQ(HostTar({"-xzf", archive, "-C", dir}), 0);
    return Snapshot(dir);
  }
};

TEST_F(RecoverArchiveBuild, CarriesTheUpdateFilesAndTheBootFiles) {
  DYO_REQUIRE_PRIVATE_IPC();
  ASSERT_EQ(DYOPrepareRecoverFile(), 0) << root().Log();
  const auto outer = Unpacked(Real(kRecoverArchive), Real("/out"));
  std::vector<std::string> names;
  for (const auto& [name, content] : outer) names.push_back(name);
  // Snapshot's keys are sorted, so upper-case VERSION comes first and the kernel archive comes
  // before stage2.
  EXPECT_EQ(names, (std::vector<std::string>{"VERSION", kKernelArchiveName, "stage2", "updater"}))
      << "no kernel images of the update directory, no directory";
  const auto kernel = Unpacked(Real("/out/") + kKernelArchiveName, Real("/kernel"));
  const auto boot = Snapshot(node_.boot_dir());
  // The four members are kKernelFiles, each equal to its boot-partition file.
  ASSERT_EQ(kernel.size(), 4u);
  for (const auto& [name, content] : kernel) EXPECT_EQ(content, boot.at(name)) << name;
  // The kernel archive is built in the private folder and never lands in the update directory.
  EXPECT_FALSE(root().Exists(std::string(kPatchDir) + "/" + kKernelArchiveName));
  EXPECT_FALSE(node_.Mounted());
  EXPECT_EQ(node_.SemValue(), 1);
}

TEST_F(RecoverArchiveBuild, AFailedTarFailsTheBuildAndKeepsTheOlderArchive) {
  DYO_REQUIRE_PRIVATE_IPC();
  root().WriteFile(kRecoverArchive, "older archive");
  // Without grub_cksum.kivo the kernel tar fails, so the rename never happens and the older
  // archive stays.
  fs::remove(node_.boot_dir() + "/grub_cksum.kivo");
  EXPECT_EQ(DYOPrepareRecoverFile(), -1);
  EXPECT_EQ(root().ReadFile(kRecoverArchive), "older archive");
  EXPECT_FALSE(node_.Mounted());
  EXPECT_EQ(node_.SemValue(), 1);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(Real("/tmp/dyo"))) left.push_back(e.path().filename());
  // A failed build must leave no build folder in the run directory.
  for (const auto& name : left) EXPECT_EQ(name.find(".dyo_recover_build"), std::string::npos) << name;
}

}  // namespace
}  // namespace dyo::recover
