#include "updater/update_flow.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "core/file_lock.h"
#include "platform/exec.h"
#include "platform/testing/ipc_namespace.h"
#include "updater/bios_update.h"
#include "updater/boot_update.h"
#include "updater/bootpart/boot_mount.h"
#include "updater/bootpart/checksum_file.h"
#include "updater/bootpart/cksum.h"
#include "updater/bootpart/testing/standins.h"
#include "updater/codes.h"
#include "updater/hooks.h"
#include "updater/options.h"
#include "updater/progress.h"
#include "updater/service_conf.h"
#include "updater/testing/patch_fixture.h"

namespace dyo::updater {
namespace {

using testing::FaultyOps;
using testing::PatchNode;
using testing::Snapshot;
namespace standins = dyo::bootpart::testing;

// The char pointers point into `args`, which is held by value until RunUpdater returns; the
// trailing nullptr matches the argv that main receives.
int RunArgs(std::vector<std::string> args, Services& services) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return RunUpdater(static_cast<int>(args.size()), argv.data(), services);
}

class UpdateFlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A model without RAID: the system partition's room is that of /dev/sda1 (64 MiB).
    testing::InstallSfdisk(node_.root(), testing::SdaDump(131072, 9437184));
    standins::MakeDevice(node_.root(), "/dev/md0");  // the disk's system partition
    // Mount point of the system partition for the migration backup; tests check nothing is left
    // mounted there.
    node_.root().MakeDir("/tmpRoot");
    // Host binaries linked into the root so the update can run them from inside it.
    standins::LinkHostTool(node_.root(), "/usr/bin/xz", "/usr/bin/xz");
    standins::LinkHostTool(node_.root(), "/bin/mv", "/bin/mv");
    // Services only points at the fixture's members, which live as long as each test.
    services_.ops = &ops_;
    services_.notice = &notice_;
  }
  // Builds hda1.tgz (an xz-compressed tar) in the patch with the host's tools.
  void AddRootArchive() {
    node_.root().WriteFile("/src/etc/motd", "new system\n");
    ExecOptions o;
    o.resolve_in_root = false;
    // The host's tar runs outside the root; an ASSERT failure here returns only from this helper,
    // so the test goes on with no archive.
    ASSERT_EQ(Exec({"/usr/bin/tar", "-C", node_.root().Path("/src"), "-cJf", node_.update_dir() + "/hda1.tgz",
                    "etc"},
                   nullptr, o),
              0);
  }
  // The program lies in the update directory, so UpdateDirFor turns its path back into that
  // directory.
  std::string Program() const { return node_.update_dir() + "/updater"; }
  // events records the order of the notices; start_result lets a test refuse the start.
  struct RecordingNotice : ManagerNotice {
    int Start() override {
      events += "start;";
      return start_result;
    }
    int End() override {
      events += "end;";
      return 0;
    }
    std::string events;
    int start_result = 0;
  };
  PatchNode node_;
  FaultyOps ops_;
  RecordingNotice notice_;
  Services services_;
};

TEST_F(UpdateFlowTest, MainUpdateEndToEnd) {
  DYO_REQUIRE_PRIVATE_IPC();
  AddRootArchive();
  const std::string before_tar = node_.root().ReadFile("/volume1/upd@te/hda1.tgz");
  // The first run must install the new boot images and stage the root archive.
  EXPECT_EQ(RunArgs({Program(), "-x"}, services_), 0);
  // Boot partition: new images, verified against its rebuilt checksum file.
  EXPECT_EQ(Snapshot(node_.boot_dir()).at("zImage"), "new kernel");
  // Verification reads the rebuilt checksum file, so it also proves the file was rewritten for the
  // new images.
  EXPECT_TRUE(VerifyBootImages(node_.boot_dir()));
  // Root archive decompressed on the volume, its checksum line added.
  ExecOptions o;
  o.capture_output = true;
  o.resolve_in_root = false;
  ExecResult r;
  ASSERT_EQ(Exec({"/usr/bin/tar", "-tf", node_.root().Path("/volume1/KivoUpgrade.tar")}, &r, o), 0);
  EXPECT_NE(r.output.find("etc/motd"), std::string::npos);
  EXPECT_TRUE(
      bootpart::FindChecksumLine(node_.update_dir() + "/checksum.kivo", "KivoUpgrade.tar").has_value());
  // Migration backup on the disk's system partition verifies as a recover patch.
  EXPECT_EQ(RunArgs({Program(), "-a", "/dev/md0"}, services_), 0);
  // Only the first ten characters are compared because the record is padded with spaces after the
  // value.
  EXPECT_EQ(node_.root().ReadFile(kProgressPath).substr(0, 10), "R:0:      ");
  EXPECT_NE(node_.root().ReadFile(kUpdateLogPath).find("Congratulations!!"), std::string::npos);
  // The boot backup is removed after a successful flash.
  EXPECT_FALSE(node_.root().Exists("/volume1/kivob@ckup"));
  EXPECT_FALSE(node_.Mounted());
  EXPECT_FALSE(bootpart::IsMountPoint("/tmpRoot"));
  // The boot semaphore is back at 1: every holder released it.
  EXPECT_EQ(node_.SemValue(), 1);
  (void)before_tar;
}

TEST_F(UpdateFlowTest, VerifyFailureRollsBackAndARerunSucceeds) {
  DYO_REQUIRE_PRIVATE_IPC();
  AddRootArchive();
  const auto before = Snapshot(node_.boot_dir());
  // Every copy of the patch's zImage is altered, so the boot partition fails verification after
  // the install.
  ops_.corrupt_from = "upd@te/zImage";
  EXPECT_EQ(RunArgs({Program()}, services_), kVerifyFailed);
  // The rollback restores every old file exactly, names and contents alike.
  EXPECT_EQ(Snapshot(node_.boot_dir()), before);
  // The partition stage letter with the negated verify code, with no other progress left behind.
  EXPECT_EQ(node_.root().ReadFile(kProgressPath), "P:-21:      ");
  // A failed flash of a full update also cleans what was staged on the volume.
  EXPECT_FALSE(node_.root().Exists("/volume1/KivoUpgrade.tar"));
  EXPECT_FALSE(node_.root().Exists("/volume1/KivoUpgrade.tar.gz"));
  EXPECT_FALSE(node_.root().Exists("/volume1/kivob@ckup"));
  EXPECT_FALSE(node_.Mounted());
  EXPECT_EQ(node_.SemValue(), 1);
  ops_.corrupt_from.clear();
  // With the fault cleared the same patch installs, so the failed run left nothing that blocks a
  // rerun.
  EXPECT_EQ(RunArgs({Program()}, services_), 0);
  EXPECT_TRUE(node_.root().Exists("/volume1/KivoUpgrade.tar"));  // room enough: decompressed
}

// With the rollback also failing, `finish` gets a backup that is not disposable and keeps the old
// images in it.
TEST_F(UpdateFlowTest, FailedRollbackKeepsTheBackup) {
  DYO_REQUIRE_PRIVATE_IPC();
  ops_.corrupt_from = "upd@te/zImage";
  // Mounts: loader check, install, 5 verifications, then the rollback's.
  node_.root().WriteFile("/fail.mount", "8\n");
  EXPECT_EQ(RunArgs({Program()}, services_), kVerifyFailed);
  EXPECT_EQ(Snapshot(BackupDir(PatchNode::kVolume)).at("zImage"), "old kernel");
  EXPECT_EQ(node_.SemValue(), 1);
}

TEST_F(UpdateFlowTest, OptionErrorsAndDispatch) {
  DYO_REQUIRE_PRIVATE_IPC();
  EXPECT_EQ(RunArgs({Program(), "-q"}, services_), kBadParam);
  // Bad options are reported in the analysis stage.
  EXPECT_EQ(node_.root().ReadFile(kProgressPath), "A:-21:      ");
  EXPECT_EQ(RunArgs({Program(), "-k", "mid"}, services_), kBadParam);
  EXPECT_EQ(RunArgs({Program(), "-l", "../../etc"}, services_), kBadParam);
  EXPECT_EQ(RunArgs({Program(), "-h"}, services_), 0);
  // -d only in network-install mode.
  EXPECT_EQ(RunArgs({Program(), "-d", "/volume1"}, services_), kBadParam);
  EXPECT_NE(node_.root().Log().find("Bad parameters: is network install: 0"), std::string::npos);
  // The update directory cannot be entered, which ends in kChdir.
  EXPECT_EQ(RunArgs({Program(), "-b", "/nowhere"}, services_), kChdir);
  // Hooks on an installed system; ignored in network-install mode.
  EXPECT_EQ(RunArgs({Program(), "-k", "pre"}, services_), 0);
  // On an installed system the hook runs alone: no mount is attempted.
  EXPECT_TRUE(node_.Mounted() == false && standins::Calls(node_.root(), "mount").empty());
  // Without /initrd the node looks like the installer rather than an installed system.
  std::filesystem::remove(node_.root().Path("/initrd"));
  node_.SetPatchVersion(7, 2, 42000);  // same build: accepted when installing from the network
  // The installer also checks the system on the disk.
  for (const char* f : {"/etc.defaults/VERSION", "/etc.defaults/kivoinfo.conf"})
    node_.root().WriteFile(std::string("/dev/md0") + f, node_.root().ReadFile(f));
  // In network-install mode the hook option leads on to the main update, which mounts the boot
  // partition.
  EXPECT_EQ(RunArgs({Program(), "-k", "pre"}, services_), 0);
  EXPECT_FALSE(standins::Calls(node_.root(), "mount").empty());  // the main update ran
}

TEST_F(UpdateFlowTest, PatchRefusalsEndInTheAnalysisStage) {
  DYO_REQUIRE_PRIVATE_IPC();
  // An older build is refused in the analysis stage with kNotNewer.
  node_.SetPatchVersion(7, 2, 41000);
  EXPECT_EQ(RunArgs({Program()}, services_), kNotNewer);
  EXPECT_EQ(node_.root().ReadFile(kProgressPath), "A:-10:      ");
  // 64 << 10 KiB is 64 MiB, the whole room of /dev/sda1 set up in SetUp, and the patch is refused
  // before anything is mounted.
  node_.SetPatchVersion(7, 2, 42100, "kv_model", 64 << 10);
  EXPECT_EQ(RunArgs({Program()}, services_), kInstallFailed);
  EXPECT_TRUE(standins::Calls(node_.root(), "mount").empty());
}

TEST_F(UpdateFlowTest, FailedUpdateTakesBackTheUpgradeReason) {
  DYO_REQUIRE_PRIVATE_IPC();
  // The service's conf file, rewritten before each run so every case starts from both reasons.
  const std::string conf = std::string(kServiceConfDir) + "/Alpha.conf";
  node_.root().MakeDir(std::string(kPackagesDir) + "/Alpha");
  node_.SetPatchVersion(7, 2, 41000);  // refused: not newer
  struct Case {
    int installed_build;
    const char* reasons_after;
    const char* log;
  } const cases[] = {
      {42000, "user", "Start reset reason for v.42000"},
      {7135, "kor-upgrade,user", "No need to reset reason for v.7135"},
  };
  // For build 42000 the failure removes "kor-upgrade"; for 7135 it is left in place and the log
  // says why.
  for (const Case& c : cases) {
    node_.SetInstalled(7, 1, c.installed_build);
    node_.root().WriteFile(conf, "reasons=\"kor-upgrade,user\"\n");
    EXPECT_NE(RunArgs({Program()}, services_), 0);
    EXPECT_NE(node_.root().Log().find(c.log), std::string::npos) << c.installed_build;
    ServiceInfo info;
    ASSERT_TRUE(GetServiceInfo("Alpha", &info));
    EXPECT_EQ(info.reasons, c.reasons_after) << c.installed_build;
  }
  // A successful update leaves the reason for the next boot to clear.
  node_.SetInstalled(7, 1, 42000);
  node_.SetPatchVersion(7, 2, 42100);
  // A successful run must not touch the reason.
  node_.root().WriteFile(conf, "reasons=\"kor-upgrade\"\n");
  EXPECT_EQ(RunArgs({Program()}, services_), 0);
  ServiceInfo info;
  ASSERT_TRUE(GetServiceInfo("Alpha", &info));
  EXPECT_EQ(info.reasons, "kor-upgrade");
}

// The migration backup takes what the update's checksum file lists, so the
// partner can later run this update's own program and boot loader from it.
TEST_F(UpdateFlowTest, MigrationBackupHoldsTheListedUpdate) {
  node_.SealPatch();
  const std::string updater = node_.root().ReadFile("/volume1/upd@te/updater");
  // The program is listed too; a root archive staged by an earlier run is
  // listed but no longer in the update directory.
  node_.root().WriteFile("/volume1/upd@te/checksum.kivo",
                         node_.root().ReadFile("/volume1/upd@te/checksum.kivo") +
                             bootpart::ChecksumLine("updater", bootpart::CksumOf(updater), updater.size()) +
                             "KivoUpgrade.tar 1234 5678\n");
  // A file from an older backup must not survive the new one.
  node_.root().WriteFile("/dev/md0/.kivo/patch/stale", "from an older backup");
  ASSERT_TRUE(MigrationBackup(node_.update_dir(), ops_));
  const auto backup = Snapshot(node_.root().Path("/dev/md0/.kivo/patch"));
  // The backup uses installed names, so the patch's "vender" arrives as "vendor".
  EXPECT_EQ(backup.at("vendor"), "new vendor");  // shipped as "vender"
  EXPECT_EQ(backup.at("updater"), updater);
  EXPECT_EQ(backup.at("stage2"), "new stage2");
  EXPECT_EQ(backup.count("stale"), 0u);
  // A listed name missing from the update directory is skipped rather than failing the backup.
  EXPECT_EQ(backup.count("KivoUpgrade.tar"), 0u);
  // The backup's own checksum file verifies its images.
  EXPECT_TRUE(bootpart::VerifyImages(node_.root().Path("/dev/md0/.kivo/patch"),
                                     node_.root().Path("/dev/md0/.kivo/patch/checksum.kivo")));
  EXPECT_FALSE(bootpart::IsMountPoint("/tmpRoot"));

  // A listed image larger than the room on the system partition.
  std::filesystem::resize_file(node_.update_dir() + "/stage2", 1ULL << 43);
  EXPECT_FALSE(MigrationBackup(node_.update_dir(), ops_));
  EXPECT_NE(node_.root().Log().find("not enough space for backup kivo image."), std::string::npos);
  EXPECT_FALSE(bootpart::IsMountPoint("/tmpRoot"));
  // Puts stage2 back to its listed contents before the next case.
  node_.PatchFile("stage2", "new stage2");
  // More names than a backup takes.
  std::string many = node_.root().ReadFile("/volume1/upd@te/checksum.kivo");
  // 32 extra names push the list past what a backup accepts.
  for (int i = 0; i < 32; ++i) many += "extra" + std::to_string(i) + " 1 1\n";
  node_.root().WriteFile("/volume1/upd@te/checksum.kivo", many);
  EXPECT_FALSE(MigrationBackup(node_.update_dir(), ops_));
}

TEST_F(UpdateFlowTest, FailedMigrationBackupStopsOnlyADualControllerModel) {
  DYO_REQUIRE_PRIVATE_IPC();
  // Every copy into the backup's zImage fails, as fail_times stays well above the copies made.
  ops_.fail_copy_to = ".kivo/patch/zImage";
  EXPECT_EQ(RunArgs({Program()}, services_), 0);  // a single-controller model goes on
  // Declaring dual-head support makes the same failure stop the update.
  node_.root().WriteFile("/etc.defaults/kivoinfo.conf", "unique=\"kv_model\"\nsupport_dual_head=\"yes\"\n");
  node_.SetInstalled(7, 1, 42000);
  EXPECT_EQ(RunArgs({Program()}, services_), kMigrationBackup);
  // The staging stage letter with the negated backup code.
  EXPECT_EQ(node_.root().ReadFile(kProgressPath), "C:-61:      ");
  EXPECT_NE(node_.root().Log().find("Failed to backup image"), std::string::npos);
  EXPECT_FALSE(bootpart::IsMountPoint("/tmpRoot"));
  EXPECT_FALSE(node_.Mounted());
  EXPECT_EQ(node_.SemValue(), 1);
}

TEST_F(UpdateFlowTest, NoFlashUpdateLeavesTheBootPartitionAlone) {
  DYO_REQUIRE_PRIVATE_IPC();
  AddRootArchive();
  // An empty marker file is enough; it is not an image, so the checksum file stays as sealed.
  node_.PatchFile("noflashupdate", "");
  const auto before = Snapshot(node_.boot_dir());
  EXPECT_EQ(RunArgs({Program()}, services_), 0);
  // The boot partition is byte for byte unchanged while the root archive is still staged.
  EXPECT_EQ(Snapshot(node_.boot_dir()), before);
  EXPECT_TRUE(node_.root().Exists("/volume1/KivoUpgrade.tar"));
}

TEST(Progress, RecordsAreClampedAndCoverShorterTails) {
  dyo::testing::TempRoot root;
  root.MakeDir("/tmp");
  // 150 is clamped to 100.
  EXPECT_EQ(WriteProgress('C', 150), 0);
  EXPECT_EQ(root.ReadFile(kProgressPath), "C:100:      ");
  EXPECT_EQ(WriteProgress('P', -21), 0);
  EXPECT_EQ(WriteProgress('A', 5), 0);
  // A shorter record covers the longer one's tail with spaces, so no digit of "-21" survives after
  // "A:5:".
  EXPECT_EQ(root.ReadFile(kProgressPath).substr(0, 10), "A:5:      ");
  EXPECT_EQ(root.ReadFile(kProgressPath).find_first_not_of("A:5 "), std::string::npos);
  // A planted symlink is not followed.
  std::filesystem::remove(root.Path(kProgressPath));
  std::filesystem::create_symlink(root.Path("/victim"), root.Path(kProgressPath));
  // The write refuses the symlink with -3 and creates nothing at its target.
  EXPECT_EQ(WriteProgress('A', 1), -3);
  EXPECT_FALSE(root.Exists("/victim"));
}

TEST(Hooks, TableWalk) {
  PatchNode node;
  node.SetInstalled(7, 1, 23722);
  std::string ran;
  // Each action appends its name to `ran` and returns its code, so `ran` shows which entries ran
  // and in what order.
  auto action = [&ran](const char* name, int rc) {
    return [&ran, name, rc] {
      ran += name;
      return rc;
    };
  };
  // With build 23722 installed, the 23722 entry runs and the 23721 entry does not.
  EXPECT_EQ(
      RunHooks({{23722, action("a", 0), HookType::kSoft}, {23721, action("b", 0), HookType::kSoft}}, true),
      0);
  EXPECT_EQ(ran, "a");
  ran.clear();
  // A soft failure (3) does not stop the walk; the first hard failure (56) stops it and is
  // returned, so "c" never runs.
  EXPECT_EQ(RunHooks({{0, action("a", 3), HookType::kSoft},
                      {0, action("b", 56), HookType::kHard},
                      {0, action("c", 0), HookType::kHard}},
                     true),
            56);
  EXPECT_EQ(ran, "ab");
  ran.clear();
  // With the last argument false, hard failures neither stop the walk nor are returned.
  EXPECT_EQ(RunHooks({{0, action("a", 1), HookType::kHard}, {0, action("b", 1), HookType::kHard}}, false), 0);
  EXPECT_EQ(ran, "ab");
  // The cluster analysis maps its tool's answer.
  node.root().WriteFile("/var/packages/Virtualization/enabled", "");
  standins::InstallRecorder(node.root(), "/var/packages/Virtualization/target/bin/upgrade_check");
  // Tool exits 0 and 1 give 0; 2, 3 and 4 give 56, 58 and 57.
  for (auto [rc, code] : std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {2, 56}, {3, 58}, {4, 57}}) {
    standins::SetExit(node.root(), "upgrade_check", rc);
    EXPECT_EQ(VmClusterAnalysis(), code) << rc;
  }
  EXPECT_EQ(standins::Calls(node.root(), "upgrade_check").front(), "analyze");
}

class BiosTest : public UpdateFlowTest {
 protected:
  void SetUp() override {
    UpdateFlowTest::SetUp();
    // The kernel release 3.10.77 matches the flash-driver module file added below.
    node_.root().WriteFile("/proc/sys/kernel/osrelease", "3.10.77\n");
    node_.root().WriteFile("/proc/sys/kernel/arch", "x86_64\n");
    node_.root().WriteFile("/dev/mem", "");  // stand-in node: accepted as existing
    node_.PatchFile("bios.ROM", "rom");
    node_.PatchFile("amifldrv_mod64_3_10_77.o", "module");
    // The flasher prints the version asked for and records its runs.
    standins::WriteScript(node_.root(), "/volume1/upd@te/afulnx_26_64",
                          "#!/bin/sh\necho \"$*\" >> \"$DYO_ROOT/calls.flasher\"\n"
                          "case \"$*\" in\n"
                          "  /s) echo \"System ROM ID = $(cat \"$DYO_ROOT/old\")\" ;;\n"
                          "  *' /u') echo \"ROM File ROM ID = $(cat \"$DYO_ROOT/new\")\" ;;\n"
                          "  *) exit \"$(cat \"$DYO_ROOT/flash.rc\" 2>/dev/null || echo 0)\" ;;\n"
                          "esac\n");
  }
  void Versions(const char* old_v, const char* new_v) {
    node_.root().WriteFile("/old", old_v);
    node_.root().WriteFile("/new", new_v);
  }
  int Bios(bool group = false) {
    BiosParams p;
    p.dir = node_.update_dir();
    p.group = group;
    p.notice = &notice_;
    return UpdateBios(p);
  }
  // A flash request is the run whose arguments contain "/p /b /n /x"; version queries do not
  // count.
  bool Flashed() {
    for (const auto& c : standins::Calls(node_.root(), "flasher"))
      if (c.find("/p /b /n /x") != std::string::npos) return true;
    return false;
  }
};

TEST_F(BiosTest, FlashesANewerBiosBetweenTheManagerNotices) {
  node_.root().WriteFile("/etc.defaults/kivoinfo.conf", "unique=\"kv_model\"\nsupport_dual_head=\"yes\"\n");
  Versions("250", "260");
  // 1 means a flash happened, reached only between the start and end notices.
  EXPECT_EQ(Bios(), 1);
  EXPECT_TRUE(Flashed());
  EXPECT_EQ(notice_.events, "start;end;");
  // The versioned driver module is copied under its generic name.
  EXPECT_TRUE(node_.root().Exists("/volume1/upd@te/amifldrv_mod.o"));
}

TEST_F(BiosTest, NoFlashWithoutTheManagerKnowing) {
  node_.root().WriteFile("/etc.defaults/kivoinfo.conf", "unique=\"kv_model\"\nsupport_dual_head=\"yes\"\n");
  Versions("250", "260");
  notice_.start_result = -1;
  // A refused start notice returns -1 before the flasher is run even for a version query.
  EXPECT_EQ(Bios(), -1);
  EXPECT_FALSE(Flashed());
  EXPECT_TRUE(standins::Calls(node_.root(), "flasher").empty());
}

// The real bracket of the core library on a dual-controller node of a 6.x
// system: the firmware-upgrade lock and flag live exactly from the start
// notice to the end notice, whatever happens in between.
class BiosBracketTest : public BiosTest {
 protected:
  void SetUp() override {
    BiosTest::SetUp();
    node_.root().WriteFile("/etc.defaults/kivoinfo.conf", "unique=\"kv_model\"\nsupport_dual_head=\"yes\"\n");
    // The installed VERSION is of a 6.x system.
    node_.root().WriteFile("/etc.defaults/VERSION", "majorversion=\"6\"\nminorversion=\"2\"\n");
    node_.root().MakeDir("/tmp/dyo");
    standins::InstallRecorder(node_.root(), kClusterTool);
  }
  // Tries to take the firmware-upgrade lock and releases it at once; success means nobody holds
  // it.
  static bool LockFree() {
    FILE* probe = nullptr;
    if (DYOFileLock(DYO_LOCK_UPGRADE_BIOS, 0, &probe) != 0) return false;
    DYOFileUnlock(&probe);
    return true;
  }
  static constexpr const char* kClusterTool = "/usr/kivo/kivodyo/bin/kivodyo";
};

TEST_F(BiosBracketTest, LockAndFlagAreGoneAfterEveryOutcome) {
  struct Case {
    const char* name;
    std::function<void()> setup;
    int result;
    bool flash_tried;
  } const cases[] = {
      {"flashed", [] {}, 1, true},
      {"already current", [this] { Versions("260", "260"); }, 0, false},
      {"flasher fails", [this] { node_.root().WriteFile("/flash.rc", "1"); }, -1, true},
      {"platform mismatch", [this] { Versions("250", "360"); }, 0, false},
      {"heartbeat prolong refused", [this] { standins::SetExit(node_.root(), "kivodyo", 1); }, -1, false},
  };
  for (const Case& c : cases) {
    // Each case restores the patch's BIOS files, empties the call records, resets the flasher and
    // cluster tool exits, and sets versions 250 and 260 before its own setup.
    node_.PatchFile("bios.ROM", "rom");
    node_.PatchFile("amifldrv_mod64_3_10_77.o", "module");
    node_.root().WriteFile("/calls.flasher", "");
    node_.root().WriteFile("/calls.kivodyo", "");
    node_.root().WriteFile("/flash.rc", "0");
    standins::SetExit(node_.root(), "kivodyo", 0);
    Versions("250", "260");
    c.setup();
    BiosBracketNotice bracket;
    BiosParams p;
    p.dir = node_.update_dir();
    p.notice = &bracket;
    EXPECT_EQ(UpdateBios(p), c.result) << c.name;
    EXPECT_EQ(Flashed(), c.flash_tried) << c.name;
    // The start always reached the cluster tool, which lengthened the heartbeat time-out.
    EXPECT_EQ(standins::Calls(node_.root(), "kivodyo"),
              std::vector<std::string>{"--set_all_expander_HB_timer 600"})
        << c.name;
    EXPECT_FALSE(bracket.holds_lock()) << c.name;
    EXPECT_TRUE(LockFree()) << c.name;
    EXPECT_FALSE(node_.root().Exists("/tmp/dyo/bios_upgrade")) << c.name;
  }
}

TEST_F(BiosBracketTest, NoFlashWhileAnotherUpgradeHoldsTheLock) {
  Versions("250", "260");
  FILE* other = nullptr;
  ASSERT_EQ(DYOFileLock(DYO_LOCK_UPGRADE_BIOS, 0, &other), 0);
  BiosBracketNotice bracket;
  BiosParams p;
  p.dir = node_.update_dir();
  p.notice = &bracket;
  // While another holder has the lock the update returns -1 without running the flasher or the
  // cluster tool.
  EXPECT_EQ(UpdateBios(p), -1);
  EXPECT_TRUE(standins::Calls(node_.root(), "flasher").empty());
  EXPECT_TRUE(standins::Calls(node_.root(), "kivodyo").empty());
  EXPECT_FALSE(bracket.holds_lock());
  DYOFileUnlock(&other);
  // The default notice is this bracket: once the lock is free the update runs.
  p.notice = &DefaultManagerNotice();
  // After release the default notice lets the update flash.
  EXPECT_EQ(UpdateBios(p), 1);
  EXPECT_TRUE(Flashed());
  EXPECT_TRUE(LockFree());
}

TEST_F(BiosTest, VersionRules) {
  struct Case {
    const char* old_v;
    const char* new_v;
    bool group;
    int result;
  } cases[] = {
      {"150", "260", false, 0}, {"260", "260", false, 0}, {"260", "260", true, 1}, {"261", "260", false, 0}};
  for (const Case& c : cases) {
    node_.PatchFile("bios.ROM", "rom");
    node_.PatchFile("amifldrv_mod64_3_10_77.o", "module");
    Versions(c.old_v, c.new_v);
    node_.PatchFile("bios100.ROM", "rom100");
    node_.root().WriteFile("/calls.flasher", "");
    EXPECT_EQ(Bios(c.group), c.result) << c.old_v << " " << c.new_v;
    EXPECT_EQ(Flashed(), c.result == 1) << c.old_v << " " << c.new_v;
  }
}

TEST_F(BiosTest, ThreeFailedFlashesFail) {
  Versions("250", "260");
  node_.root().WriteFile("/flash.rc", "1");
  EXPECT_EQ(Bios(), -1);
  // Two version queries plus three flash attempts before the update gives up with -1.
  EXPECT_EQ(standins::Calls(node_.root(), "flasher").size(), 5u);  // /s, /u, three flashes
}

}  // namespace
}  // namespace dyo::updater
