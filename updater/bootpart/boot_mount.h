// Mounting the boot device's partitions at "/tmp/bootmnt" under the
// boot-partition lock, and the plain mount helpers the updater also uses for
// the system partition. Mounts run "/bin/mount" and "/bin/umount" (resolved in
// the root) with argument vectors; the mount table is read from "/proc/mounts".
#pragma once

#include <string>
#include <string_view>

namespace dyo::bootpart {

inline constexpr char kBootMountPoint[] = "/tmp/bootmnt";
inline constexpr char kFactoryDevice[] = "/dev/kivoboot1";
inline constexpr char kBootDevice[] = "/dev/kivoboot2";

// Whether the mount table lists `device` mounted at `mount_point` (both
// absolute paths of the system, resolved through the root).
bool IsMountedAt(std::string_view device, std::string_view mount_point);
// Whether anything is mounted at `mount_point`.
bool IsMountPoint(std::string_view mount_point);

// Mounts `device` at `mount_point`, trying ext2 and then vfat with the silent
// flag. Creates the mount point when missing. `device` already mounted there
// counts as success. No lock is taken.
bool MountDevice(std::string_view device, std::string_view mount_point);
// Unmounts `mount_point`; true when nothing is mounted there afterwards.
bool UnmountPoint(std::string_view mount_point);

// Takes the boot-partition lock and mounts `device` at "/tmp/bootmnt".
// 0 on success; -1 on failure, with the lock released.
int MountBootPartition(std::string_view device = kBootDevice);
// Unmounts "/tmp/bootmnt" and releases the lock if held. Always 0.
int UnmountBootPartition();

}  // namespace dyo::bootpart
