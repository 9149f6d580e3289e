// The patch analysis before anything is written: patch description, room on
// the system partition, version gate, model identity, room on the volumes,
// and in network-install mode the gate against the system on disk.
#pragma once

#include <string>
#include <vector>

#include "updater/version_info.h"

namespace dyo::updater {

inline constexpr char kSystemArray[] = "/dev/md0";
inline constexpr char kDiskRootMount[] = "/tmpRoot";

// Size in KiB of the device (block device, or a stand-in image file) at
// `abs_path`; -1 when it cannot be read.
long long DeviceSizeKiB(const std::string& abs_path);

// The mount points under "/volume" (paths of the system), from the mount
// table, which lists real paths.
std::vector<std::string> MountedVolumes();

// The system partition's room check: 0 or 16 (with the message).
int CheckSystemPartition(long long extract_kib);

// The volume room check: 0 or 16 (with the message).
int CheckVolumeRoom(long long package_kib);

// Mounts / unmounts the disk's system partition at "/tmpRoot".
bool MountDiskRoot();
void UnmountDiskRoot();

// The whole analysis. 0 or the refusal code; `patch` receives the patch
// description.
int AnalyzePatch(const std::string& update_dir, bool network_install, PatchDescription* patch);

}  // namespace dyo::updater
