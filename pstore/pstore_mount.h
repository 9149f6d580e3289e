// Mount and unmount of the pstore file system on "/sys/fs/pstore/", through
// "/bin/mount" and "/bin/umount" (resolved in the root like every program).
#pragma once

#include <functional>
#include <string>

namespace dyo::pstore {

inline constexpr char kPstoreMountPoint[] = "/sys/fs/pstore/";

// True when `path` is the root of a mounted pstore file system.
bool IsPstoreMounted(const std::string& path);

// Mounts pstore on the mount point. A mount that fails because pstore is
// already mounted there (as `is_mounted` then tells) counts as success.
// Logs "Failed to mount pstore" and returns false otherwise.
bool MountPstore(const std::function<bool(const std::string&)>& is_mounted);

// Unmounts the mount point; a failure is logged.
void UnmountPstore();

}  // namespace dyo::pstore
