/*
 * Runs the flash-update step on the boot partition. RunBootLoaderCheck clears tool archives from
 * the partition and runs the patch's boot-loader script. UpdateBootPartition goes through mount,
 * patch table, backup, install, verify and unmount, then the factory partition and the BIOS step,
 * writing progress along the way. Every mount goes through bootpart::MountBootPartition, which
 * takes the system-wide lock, so each way out must reach UnmountBootPartition. Outside group mode,
 * a failure after the install calls RollbackFlash, which mounts again and restores the images from
 * the backup.
 */
#include "updater/boot_update.h"

#include "platform/clock.h"
#include "platform/exec.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timings.h"
#include "updater/bootpart/boot_mount.h"
#include "updater/codes.h"
#include "updater/factory_update.h"
#include "updater/progress.h"

namespace dyo::updater {
namespace {

// Number of unmount, pause, remount and verify rounds outside group mode before the update rolls
// back; group mode stops after the first failed round.
constexpr int kVerifyAttempts = 5;

std::string BootDir() { return RootPath(bootpart::kBootMountPoint); }

// A nonzero result from MountBootPartition means the lock was not kept, so a failed mount needs no
// unmount.
bool MountBoot() {
  if (bootpart::MountBootPartition() == 0) return true;
  KLIB_LOG(LOG_ERR, "fail to unlock boot partition");
  return false;
}

void Progress(int value) { WriteProgress(kStagePartition, value); }

}  // namespace

std::string BackupDir(const std::string& volume) { return RootPath(volume + "/" + kBackupDirName); }

int RunBootLoaderCheck(const FlashParams& p) {
  if (!MountBoot()) return kVerifyFailed;
  bool ok = true;
  // Remove is on the left of `&&`, so every archive is removed even after an earlier removal
  // fails; `ok` ends false if any failed.
  for (const char* name : {"i211Tools.tgz", "i211-tools.txz", "realtek-r8168-pg-tools.txz"})
    ok = p.ops->Remove(BootDir() + "/" + name) && ok;
  // Unmounted before the script runs, so the script runs without this process holding the boot
  // lock.
  bootpart::UnmountBootPartition();
  if (!ok) return kVerifyFailed;

  const std::string script = p.update_dir + "/uboot_do_upd.sh";
  // A patch without the script counts as success.
  if (!IsFile(script)) {
    KLIB_LOG(LOG_INFO, "%s(%d): Skip bootloader update, no %s exists", __func__, __LINE__, script.c_str());
    return 0;
  }
  std::vector<std::string> argv = {"/bin/sh", script};
  if (p.group) argv.push_back("-g");
  ExecResult r;
  // The script answers by its exit status; only one that did not run or was
  // killed is a failure.
  if (Exec(argv, &r) != 0 && r.exit_code < 0) {
    KLIB_LOG(LOG_ERR, "%s(%d):Execute %s Error", __func__, __LINE__, script.c_str());
    KLIB_LOG(LOG_ERR, "fail to check if the uboot update is needed");
    // Only this failure path of the script check returns kPatchInfo; a cleanup failure above
    // returns kVerifyFailed.
    return kPatchInfo;
  }
  return 0;
}

// The result comes from RestoreImages only; a partition still mounted after the unmount is logged
// but does not change it.
bool RollbackFlash(const FlashParams& p, const PatchTable& table) {
  if (bootpart::MountBootPartition() != 0) {
    KLIB_LOG(LOG_ERR, "fail to rollback flash (mount)");
    return false;
  }
  const bool ok = RestoreImages(table, BootDir(), BackupDir(p.volume), *p.ops);
  if (!ok) KLIB_LOG(LOG_ERR, "fail to rollback flash (restore)");
  bootpart::UnmountBootPartition();
  if (bootpart::IsMountPoint(bootpart::kBootMountPoint))
    KLIB_LOG(LOG_ERR, "fail to rollback flash (unmount)");
  return ok;
}

FlashResult UpdateBootPartition(const FlashParams& p) {
  FileOps& ops = *p.ops;
  const std::string backup = BackupDir(p.volume);
  PatchTable table = DefaultPatchTable();
  // A failure after the install: put the old images back unless in group mode.
  auto fail_with_rollback = [&](int code) {
    FlashResult r{code, false};
    if (!p.group) r.backup_disposable = RollbackFlash(p, table);
    return r;
  };

  // Nothing has been written yet, so the backup is not needed.
  if (!MountBoot()) return {kVerifyFailed, true};
  Progress(10);
  if (!InitPatch(p.update_dir, BootDir(), &table)) {
    KLIB_LOG(LOG_ERR, "fail to initialize patch info");
    bootpart::UnmountBootPartition();
    return {kPatchInfo, true};
  }
  Progress(30);
  // Group mode makes no backup at all.
  if (!p.group && !BackupImages(table, BootDir(), backup, ops)) {
    KLIB_LOG(LOG_ERR, "failed to backup images");
    bootpart::UnmountBootPartition();
    return {kBackupFailed, true};
  }
  Progress(40);
  if (!InstallImages(table, p.update_dir, BootDir(), p.small, ops)) {
    KLIB_LOG(LOG_ERR, "failed to install images");
    bool restored = false;
    // `restored` tells the caller whether the backup may go; in group mode it stays false.
    if (!p.group) restored = RestoreImages(table, BootDir(), backup, ops);
    bootpart::UnmountBootPartition();
    return {kInstallFailed, restored};
  }
  Progress(60);

  // Small-update mode skips verification, since InstallImages leaves the checksum file as it was
  // there.
  if (!p.small) {
    bool verified = false;
    for (int attempt = 1; attempt <= kVerifyAttempts && !verified; ++attempt) {
      // Each round unmounts, pauses and mounts again before checking, so every check reads the
      // partition from a new mount.
      bootpart::UnmountBootPartition();
      SleepFor(timing::kBootVerifyPause);
      if (!MountBoot()) return fail_with_rollback(kVerifyFailed);
      verified = VerifyBootImages(BootDir());
      if (verified) break;
      KLIB_LOG(LOG_ERR, "failed to verify images, retry %d", attempt);
      // Group mode gives up on the first mismatch and does no rollback, because it has no backup.
      if (p.group) {
        bootpart::UnmountBootPartition();
        return {kVerifyFailed, false};
      }
    }
    if (!verified) {
      bootpart::UnmountBootPartition();
      return fail_with_rollback(kVerifyFailed);
    }
  }
  Progress(70);
  // The lock is released here, before the factory step; the rollbacks below mount again on their
  // own.
  bootpart::UnmountBootPartition();
  if (bootpart::IsMountPoint(bootpart::kBootMountPoint)) KLIB_LOG(LOG_ERR, "fail to lock boot partition");
  Progress(80);

  const FactoryResult factory = UpdateFactoryPartition(p.update_dir, p.installed_build, p.group, ops);
  if (factory.code != 0) {
    KLIB_LOG(LOG_ERR, "fail to upgrade factory partition");
    // `no_rollback` means the factory step asks that the boot images stay as installed.
    if (factory.no_rollback) return {kVerifyFailed, false};
    return fail_with_rollback(kVerifyFailed);
  }
  if (p.group && IsFile(p.update_dir + "/.update_kivoboot1") &&
      SpecialUpdateFactoryPartition(p.update_dir, ops) != 0)
    return {kVerifyFailed, false};

  // -1 is a failure and triggers the rollback; 1 means a BIOS was written, which adds a pause
  // before the final progress value.
  const int bios = p.bios();
  if (bios < 0) {
    KLIB_LOG(LOG_ERR, "fail to upgrade BIOS");
    return fail_with_rollback(kVerifyFailed);
  }
  if (bios == 1) {
    Progress(90);
    SleepFor(timing::kBootVerifyPause);
  }
  Progress(100);
  return {0, true};
}

}  // namespace dyo::updater
