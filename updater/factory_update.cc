/*
 * Refreshes the factory partition's boot loader. UpdateFactoryPartition picks a flavour, calls
 * TryUpdate up to five times, and verifies the partition after any attempt that wrote. TryUpdate
 * mounts the partition twice, once to read or seed GRUB_VER and once to write, and always unmounts
 * before returning. A write stages a checksum file in /tmp, then copies the boot loader, that file
 * and GRUB_VER. SpecialUpdateFactoryPartition copies three fixed files using the same
 * mount-and-retry pattern.
 */
#include "updater/factory_update.h"

#include <unistd.h>

#include <filesystem>

#include "platform/log.h"
#include "platform/paths.h"
#include "updater/bootpart/boot_mount.h"
#include "updater/bootpart/checksum_file.h"
#include "updater/codes.h"
#include "updater/kv.h"
#include "updater/model_info.h"

namespace dyo::updater {
namespace {

namespace fs = std::filesystem;
using bootpart::kChecksumFileName;

constexpr int kAttempts = 5;
constexpr char kGrubVer[] = "GRUB_VER";
constexpr int kWriteFailed = 255;

std::string MountDir() { return RootPath(bootpart::kBootMountPoint); }

long long GrubVersion(const std::string& path, long long out_of_range) {
  const auto v = ReadNumber(path, "GRUB_VERSION");
  // A version that is missing or outside 1..99 yields the caller's out_of_range value.
  return v && *v >= 1 && *v <= 99 ? *v : out_of_range;
}

bool MountFactory() {
  if (bootpart::MountBootPartition(bootpart::kFactoryDevice) == 0) return true;
  KLIB_LOG(LOG_ERR, "Failed to mount factory partition");
  return false;
}

// One attempt: 1 boot loader written, 0 nothing to do, 255 a failed write,
// -1 the partition could not be mounted or unmounted.
int TryUpdate(const BootLoaderFlavour& f, const std::string& update_dir, long long installed_build,
              FileOps& ops) {
  const std::string patch_file = update_dir + "/" + f.file;
  if (!IsFile(patch_file))
    KLIB_LOG(LOG_ERR, "GRUB upgrade needed file %s does not exist", patch_file.c_str());

  if (!MountFactory()) return -1;
  const std::string installed_ver = MountDir() + "/" + kGrubVer;
  // Seeding copies the patch's GRUB_VER, so the two versions then compare equal and only the build
  // threshold can trigger a write.
  if (!IsFile(installed_ver) && IsFile(update_dir + "/" + kGrubVer))
    ops.Copy(update_dir + "/" + kGrubVer, installed_ver);
  // 9999 is above any valid patch version and -1 is below any installed one, so an unreadable
  // version on either side never triggers a write by itself.
  const long long installed = GrubVersion(installed_ver, 9999);
  bootpart::UnmountBootPartition();
  const long long patch = GrubVersion(update_dir + "/" + kGrubVer, -1);

  if (!MountFactory()) return -1;
  int result = 0;
  // Example: installed build 5500 with the EFI flavour (threshold 5566) gets a write even when the
  // GRUB versions are equal.
  if (installed_build < f.threshold || installed < patch) {
    const std::string sums = update_dir + "/" + kChecksumFileName;
    auto header = bootpart::ReadChecksumHeader(sums);
    auto line = bootpart::FindChecksumLine(sums, f.file);
    const std::string tmp = RootPath("/tmp/" + f.file + ".boot1");
    const std::string dir = MountDir() + "/" + f.dir;
    result = 1;
    if (!header || !line) {
      KLIB_LOG(LOG_ERR, "Failed to get checksum, Error[%d]", -1);
      result = kWriteFailed;
    } else {
      // Renames the entry. With file 'grub.oldmodel' and install_name 'stage2', the line
      // 'grub.oldmodel 1 2' becomes 'stage2 1 2' and keeps its newline.
      if (f.install_name != f.file) line = f.install_name + line->substr(f.file.size());
      std::error_code ec;
      fs::create_directories(dir, ec);
      if (!WriteFreshFile(tmp, *header + *line)) {
        KLIB_LOG(LOG_ERR, "Failed to get checksum at replace step, Error[%d]", -1);
        result = kWriteFailed;
      } else if (!ops.Copy(patch_file, dir + "/" + f.install_name)) {
        KLIB_LOG(LOG_ERR, "Failed to update GRUB, Error[%d]", -1);
        result = kWriteFailed;
      } else if (!ops.Copy(tmp, dir + "/" + kChecksumFileName) ||
                 !ops.Copy(update_dir + "/" + kGrubVer, MountDir() + "/" + kGrubVer)) {
        KLIB_LOG(LOG_ERR, "Failed to update checksum, Error[%d]", -1);
        result = kWriteFailed;
      }
      // The staged file is removed whether or not the copies succeeded.
      unlink(tmp.c_str());
    }
    sync();
  }
  bootpart::UnmountBootPartition();
  // If the partition is still mounted here, the attempt counts as failed, so the next attempt
  // starts unmounted.
  if (bootpart::IsMountPoint(bootpart::kBootMountPoint)) {
    KLIB_LOG(LOG_ERR, "Failed to unlock boot partition");
    return -1;
  }
  return result;
}

}  // namespace

BootLoaderFlavour ChooseBootLoaderFlavour() {
  if (IsEfiBoard()) return {"KivoBootLoader.efi", "EFI/boot", "KivoBootLoader.efi", 5566};
  const std::string unique = ModelUnique();
  for (const char* m : kOldGrubModels)
    if (unique == m) return {"grub.oldmodel", "boot/grub", "stage2", 7173};
  return {"stage2", "boot/grub", "stage2", 5599};
}

FactoryResult UpdateFactoryPartition(const std::string& update_dir, long long installed_build, bool group,
                                     FileOps& ops) {
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    const BootLoaderFlavour f = ChooseBootLoaderFlavour();
    const int r = TryUpdate(f, update_dir, installed_build, ops);
    if (r == 0) return {};
    // A failed write (255) is retried like a failed mount: verifying the
    // untouched old boot loader would report the failure as success.
    if (r < 0 || r == kWriteFailed) {
      KLIB_LOG(LOG_ERR, "failed to update factory partition, retry %d", attempt);
      continue;
    }
    // Only a result of 1 reaches this point. If the remount fails, the attempt is retried without
    // verifying.
    if (!MountFactory()) continue;
    const std::string dir = MountDir() + "/" + f.dir;
    const bool ok = bootpart::VerifyImages(dir, dir + "/" + kChecksumFileName);
    bootpart::UnmountBootPartition();
    if (ok) return {};
    KLIB_LOG(LOG_ERR, "failed to verify images, retry %d", attempt);
    // In group mode a failed verification ends the loop at once with no_rollback set. Otherwise
    // the next attempt writes again.
    if (group) return {kVerifyFailed, true};
  }
  return {kVerifyFailed, false};
}

int SpecialUpdateFactoryPartition(const std::string& update_dir, FileOps& ops) {
  const std::string conf = IsEfiBoard() ? "EFI/boot/KivoBootLoader.conf" : "boot/grub/grub.conf";
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    bool ok = MountFactory();
    // Copies rd.gz, zImage and the configuration in that order. A failed mount or copy skips the
    // rest, and the partition is unmounted before the next attempt.
    for (const std::string& name : {std::string("rd.gz"), std::string("zImage"), conf}) {
      if (!ok) break;
      const std::string dst = MountDir() + "/" + name;
      std::error_code ec;
      fs::create_directories(fs::path(dst).parent_path(), ec);
      if (!ops.Copy(update_dir + "/" + name, dst)) {
        KLIB_LOG(LOG_ERR, "Failed to update %s on kivoboot1", name.c_str());
        ok = false;
      }
    }
    bootpart::UnmountBootPartition();
    if (ok) return 0;
    KLIB_LOG(LOG_ERR, "failed to specially update factory partition, retry %d", attempt);
  }
  KLIB_LOG(LOG_ERR, "fail to specially upgrade factory partition");
  return kVerifyFailed;
}

}  // namespace dyo::updater
