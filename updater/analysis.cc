/*
 * Decides whether a patch may be installed, before anything is written. AnalyzePatch reads the
 * patch description and checks room on the system partition, the version gate against the running
 * system and the model's unique name. For installed builds up to 7277 it also checks free room on
 * an internal volume, and it returns the first nonzero code. In network-install mode it mounts the
 * system array at /tmpRoot, runs the version gate against the system found there, and unmounts it
 * whatever the result. The room checks write the operator's message with WriteMessage and return
 * kInstallFailed.
 */
#include "updater/analysis.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/exec.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/unique_fd.h"
#include "updater/bootpart/boot_mount.h"
#include "updater/codes.h"
#include "updater/model_info.h"
#include "updater/partition_table.h"
#include "updater/progress.h"

namespace dyo::updater {
namespace {

// Added to the patch's extract size: an extract of 50000 KiB needs 60240 KiB on the system
// partition.
constexpr long long kReserveKiB = 10240;
// Installed builds above this skip the volume room check.
constexpr long long kVolumeCheckLastBuild = 7277;

// Free KiB of the file system holding `real_path`; -1 on error.
long long FreeKiB(const std::string& real_path) {
  struct statvfs st {};
  if (statvfs(real_path.c_str(), &st) != 0) return -1;
  // f_bavail counts the blocks available to unprivileged users, so this can be below the raw free
  // space.
  return static_cast<long long>(st.f_bsize) * static_cast<long long>(st.f_bavail) / 1024;
}

// "/volume1" is an internal volume; "/volumeUSB1", "/volumeSATA1" are external.
bool IsInternalVolume(const std::string& path) {
  // "/volume" must be followed by at least one character, and all must be digits: "/volume" alone
  // and "/volumeUSB1" count as external.
  if (path.rfind("/volume", 0) != 0 || path.size() == 7) return false;
  for (size_t i = 7; i < path.size(); ++i)
    if (path[i] < '0' || path[i] > '9') return false;
  return true;
}

}  // namespace

long long DeviceSizeKiB(const std::string& abs_path) {
  const std::string path = RootPath(abs_path);
  UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    KLIB_LOG(LOG_ERR, "Failed to open [%s]", path.c_str());
    return -1;
  }
  struct stat st {};
  // A regular file, such as an image, reports its own size; anything else is asked for its
  // block-device size.
  if (fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) return static_cast<long long>(st.st_size) >> 10;
  uint64_t bytes = 0;
  if (ioctl(fd.get(), BLKGETSIZE64, &bytes) != 0) {
    KLIB_LOG(LOG_ERR, "Failed to ioctl get size [BLKGETSIZE64]");
    return -1;
  }
  return static_cast<long long>(bytes >> 10);
}

int CheckSystemPartition(long long extract_kib) {
  const long long need = extract_kib + kReserveKiB;
  // RAID-capable models measure the whole system array; a failed read gives -1, which is always
  // below `need`.
  const long long have = SupportsRaid() ? DeviceSizeKiB(kSystemArray) : SystemPartitionKiB();
  if (have >= need) return 0;
  KLIB_LOG(LOG_ERR, "System Partition is not sufficient. (%ld < %lld)", static_cast<long>(have), need);
  WriteMessage(
      "extramsg",
      "System volume is insufficient to extract upgrade patch, please backup all files and restore to "
      "factory default.");
  return kInstallFailed;
}

std::vector<std::string> MountedVolumes() {
  std::vector<std::string> out;
  const std::string prefix = RootPrefix();
  std::ifstream in(RootPath("/proc/mounts"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string dev, mp;
    // Mount points outside the root prefix are skipped; the prefix is then cut off so each result
    // is a system path.
    if (!(f >> dev >> mp) || mp.compare(0, prefix.size(), prefix) != 0) continue;
    mp.erase(0, prefix.size());
    if (mp.rfind("/volume", 0) == 0) out.push_back(mp);
  }
  return out;
}

int CheckVolumeRoom(long long package_kib) {
  int internal = 0, external = 0;
  for (const std::string& mp : MountedVolumes()) {
    if (!IsInternalVolume(mp)) {
      ++external;
      continue;
    }
    ++internal;
    // One internal volume with more than twice the package size is enough: a 100000 KiB package
    // needs over 200000 KiB free.
    if (FreeKiB(RootPath(mp)) > 2 * package_kib) return 0;
  }
  // Passes when no internal volume is mounted, whether there are only external ones or none at
  // all.
  if (internal == 0) return 0;
  KLIB_LOG(LOG_ERR, "[%s] Find [%d] internal volume, external volume count= [%d]", "CheckPackageSize",
           internal, external);
  char msg[160];
  snprintf(msg, sizeof msg,
           "Insufficient capacity for update. Please make sure the volume has at least %.2f MB available.",
           2.0 * static_cast<double>(package_kib) / 1024.0);
  WriteMessage("extramsg", msg);
  KLIB_LOG(LOG_ERR, "%s, err=%d", "CheckPackageSize", -1);
  return kInstallFailed;
}

bool MountDiskRoot() {
  const std::string mp = RootPath(kDiskRootMount);
  std::error_code ec;
  // An existing mount at /tmpRoot is used as it stands.
  if (bootpart::IsMountPoint(kDiskRootMount)) return true;
  // An existing directory is accepted; any other mkdir error returns false before mount runs.
  if (mkdir(mp.c_str(), 0755) != 0 && errno != EEXIST) return false;
  if (Exec({"/bin/mount", RootPath(kSystemArray), mp}) == 0) return true;
  KLIB_LOG(LOG_ERR, "fail to mount root partition at %s", kDiskRootMount);
  return false;
}

void UnmountDiskRoot() { bootpart::UnmountPoint(kDiskRootMount); }

int AnalyzePatch(const std::string& update_dir, bool network_install, PatchDescription* patch) {
  if (const int rc = ReadPatchDescription(update_dir, patch); rc != 0) return rc;
  if (const int rc = CheckSystemPartition(patch->extract); rc != 0) return rc;
  SystemDescription installed;
  if (const int rc = ReadSystemDescription("/", &installed); rc != 0) return rc;
  if (const int rc = VersionGate(installed, *patch, network_install); rc != 0) return rc;
  // The model's unique name must match between the running system and the patch.
  if (installed.unique != patch->unique) {
    KLIB_LOG(LOG_ERR, "Org Unique = [%s], New Unique=[%s]", installed.unique.c_str(), patch->unique.c_str());
    return kUniqueDiffers;
  }
  if (installed.build_number <= kVolumeCheckLastBuild) {
    if (const int rc = CheckVolumeRoom(patch->package); rc != 0) return rc;
  }
  if (network_install) {
    if (!MountDiskRoot()) return kMountRoot;
    SystemDescription on_disk;
    int rc = ReadSystemDescription(kDiskRootMount, &on_disk);
    if (rc == 0) rc = VersionGate(on_disk, *patch, network_install);
    // Unmounted before rc is tested, so a failed read or gate leaves nothing mounted.
    UnmountDiskRoot();
    if (rc != 0) return rc;
  }
  return 0;
}

}  // namespace dyo::updater
