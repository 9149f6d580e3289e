// A node and a patch for updater tests: a private root with stand-in boot and
// factory partitions holding old images, an installed system description, the
// mount stand-ins, and an update directory with new images and their
// checksum file.
#pragma once

#include <map>
#include <string>

#include "platform/testing/temp_root.h"
#include "updater/file_ops.h"
#include "updater/testing/patch_files.h"

namespace dyo::updater::testing {

// name -> contents of every regular file below `dir` (a real path).
std::map<std::string, std::string> Snapshot(const std::string& dir);

class PatchNode {
 public:
  PatchNode();

  dyo::testing::TempRoot& root() { return root_; }
  // The update directory (a real path) and the staging volume.
  std::string update_dir() const { return root_.Path("/volume1/upd@te"); }
  static constexpr const char* kVolume = "/volume1";
  std::string boot_dir() const;
  std::string factory_dir() const;

  // Writes a file of the patch.
  void PatchFile(const std::string& name, const std::string& content);
  // Writes the patch's checksum file for the images it holds now.
  void SealPatch();
  // Installed and patch VERSION files.
  void SetInstalled(int major, int minor, int build, const std::string& unique = "kv_model");
  void SetPatchVersion(int major, int minor, int build, const std::string& unique = "kv_model",
                       int extract_kib = 100);

  // Semaphore value (1 when free) and whether anything is mounted at the boot mount point.
  int SemValue() const;
  bool Mounted() const;

 private:
  dyo::testing::TempRoot root_;
  std::map<std::string, std::string> patch_images_;
};

// A dump of "/dev/sda" in the partitioning tool's format: partition 1 of
// `sectors1` sectors, partition 2, and partition 3 starting at `start3`.
std::string SdaDump(unsigned long long sectors1, unsigned long long start3);

// Installs a stand-in "/sbin/sfdisk" that records its arguments in
// "/calls.sfdisk" and, for "-d /dev/sda", prints `dump`. Like the real tool
// it fails on any other request, and on every request when `dump` is empty
// (no such disk).
void InstallSfdisk(const dyo::testing::TempRoot& root, const std::string& dump);

// File operations with injected faults: a copy whose destination ends with
// `fail_copy_to` fails; a copy whose source ends with `corrupt_from` writes
// altered bytes.
class FaultyOps : public FileOps {
 public:
  bool Copy(const std::string& src, const std::string& dst) override;
  std::string fail_copy_to;
  int fail_times = 1000;  // how many matching copies fail
  std::string corrupt_from;
};

}  // namespace dyo::updater::testing
