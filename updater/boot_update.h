// The flash-update step of the main update: the boot-loader script check,
// then the boot partition (backup, install, verify), the factory partition
// and the BIOS, with the rollback of the boot images when a later step fails.
#pragma once

#include <functional>
#include <string>

#include "updater/boot_images.h"
#include "updater/file_ops.h"

namespace dyo::updater {

struct FlashParams {
  std::string update_dir;  // real path of the patch
  std::string volume;      // staging volume (path of the system)
  bool group = false;
  bool small = false;
  long long installed_build = 0;
  FileOps* ops = &DefaultFileOps();
  // The BIOS step: 1 a BIOS was written, 0 nothing done, -1 failure.
  std::function<int()> bios = [] { return 0; };
};

struct FlashResult {
  int code = 0;
  // Whether the boot-image backup is no longer needed: the update succeeded,
  // or the old images were put back. Otherwise it is the only copy of them.
  bool backup_disposable = false;
};

// The backup directory of the images ("<volume>/kivob@ckup", resolved).
std::string BackupDir(const std::string& volume);

// Removes the network-driver tool archives from the boot partition and runs
// the patch's "uboot_do_upd.sh" when present. 0, or 21 (stage 'A') when the
// partition cannot be cleaned, or 19 when the script fails.
int RunBootLoaderCheck(const FlashParams& p);

// Steps 1 to 10 of the boot-partition update, rollback included.
FlashResult UpdateBootPartition(const FlashParams& p);

// Mounts the boot partition, restores the images of `table` from the backup
// and unmounts it. True when every image was put back.
bool RollbackFlash(const FlashParams& p, const PatchTable& table);

}  // namespace dyo::updater
