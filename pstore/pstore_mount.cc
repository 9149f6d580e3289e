/*
 * Mounts and unmounts pstore by running the mount programs through Exec. The mount check is passed
 * in by the caller, so a failed mount can be told apart from one already in place.
 */
#include "pstore/pstore_mount.h"

#include <sys/vfs.h>

#include "platform/exec.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace dyo::pstore {
namespace {

// The kernel's magic number of the pstore file system.
constexpr long kPstoreMagic = 0x6165676C;

}  // namespace

bool IsPstoreMounted(const std::string& path) {
  struct statfs st {};
  // The mount point counts only when statfs succeeds and reports the pstore file-system type.
  return statfs(path.c_str(), &st) == 0 && static_cast<long>(st.f_type) == kPstoreMagic;
}

bool MountPstore(const std::function<bool(const std::string&)>& is_mounted) {
  const std::string mount_point = RootPath(kPstoreMountPoint);
  if (Exec({"/bin/mount", "-t", "pstore", "pstore", mount_point}) == 0) return true;
  if (is_mounted(mount_point)) return true;  // already mounted there (EBUSY)
  KLIB_LOG(LOG_ERR, "Failed to mount pstore");
  return false;
}

void UnmountPstore() {
  const std::string mount_point = RootPath(kPstoreMountPoint);
  if (Exec({"/bin/umount", mount_point}) != 0) KLIB_LOG(LOG_ERR, "Failed to unmount %s", mount_point.c_str());
}

}  // namespace dyo::pstore
