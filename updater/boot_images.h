// The boot images of a patch and what happens to them on the boot partition:
// the patch file table, the backup before the install, the install with the
// rebuilt checksum file, and the restore from the backup.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "updater/file_ops.h"

namespace dyo::updater {

inline constexpr char kBackupDirName[] = "kivob@ckup";

struct PatchRow {
  std::string boot_name;   // name on the boot partition
  std::string patch_name;  // name in the patch
  uint64_t size = 0;
  bool present = false;
  bool required = false;
};
using PatchTable = std::vector<PatchRow>;

// The eight rows, in order.
PatchTable DefaultPatchTable();

// Marks the rows the patch in `update_dir` carries and takes their sizes
// (from the boot partition at `boot_dir` for absent rows). False when a
// required image is missing from the patch.
bool InitPatch(const std::string& update_dir, const std::string& boot_dir, PatchTable* table);

// Copies every present row's image from `boot_dir` into `backup_dir`, which
// is created or emptied first (a backup left by a crashed run never mixes
// with this one). An image the partition lacks is simply not backed up.
bool BackupImages(const PatchTable& table, const std::string& boot_dir, const std::string& backup_dir,
                  FileOps& ops);

// Installs the present images from `update_dir` into `boot_dir`; the root
// archive, the program and VERSION are removed from the partition instead.
// Outside small-update mode the partition's checksum file is rebuilt from the
// patch's header line and the lines of the installed images.
bool InstallImages(const PatchTable& table, const std::string& update_dir, const std::string& boot_dir,
                   bool small_update, FileOps& ops);

// Puts back every present row's image from `backup_dir` (or removes it from
// `boot_dir` when there was none before). False when any row failed.
bool RestoreImages(const PatchTable& table, const std::string& boot_dir, const std::string& backup_dir,
                   FileOps& ops);

// Verifies the images on the mounted partition `boot_dir` against its own
// checksum file.
bool VerifyBootImages(const std::string& boot_dir);

// Removes the backup directory and its files; true when it is gone.
bool RemoveBackupDir(const std::string& backup_dir);

}  // namespace dyo::updater
