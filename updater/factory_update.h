// The factory partition of the boot device: refreshes the boot loader when
// the installed one is older than the patch's, and verifies what it wrote.
#pragma once

#include <string>

#include "updater/file_ops.h"

namespace dyo::updater {

struct BootLoaderFlavour {
  std::string file;          // boot-loader file in the patch
  std::string dir;           // its folder on the factory partition
  std::string install_name;  // its name there
  long long threshold;       // installed builds below this always get the new one
};

// EFI boards, the two legacy models with the old GRUB, other legacy boards.
BootLoaderFlavour ChooseBootLoaderFlavour();

struct FactoryResult {
  int code = 0;              // 0 or 21
  bool no_rollback = false;  // group mode: stop without rolling back
};

// Up to five attempts; `installed_build` is the installed build number.
FactoryResult UpdateFactoryPartition(const std::string& update_dir, long long installed_build, bool group,
                                     FileOps& ops);

// Group mode with ".update_kivoboot1" in the patch: copies "rd.gz", "zImage"
// and the boot loader's configuration into the factory partition. 0 or 21.
int SpecialUpdateFactoryPartition(const std::string& update_dir, FileOps& ops);

}  // namespace dyo::updater
