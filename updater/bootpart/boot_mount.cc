/*
 * Reads the mount table from "/proc/mounts" under the root and runs the mount and umount commands
 * with argument vectors, capturing their output. MountBootPartition pairs the lock with the mount
 * and releases the lock when the mount fails. UnmountBootPartition unmounts and then releases the
 * lock without regard to the unmount's outcome. The two C entry points at the end forward to these
 * and use the default boot device.
 */
#include "updater/bootpart/boot_mount.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/exec.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "updater/bootpart/boot_lock.h"

namespace dyo::bootpart {
namespace {

constexpr char kSource[] = "boot/boot_lock";

ExecOptions Quiet() {
  ExecOptions o;
  o.capture_output = true;
  return o;
}

// Calls `fn(device, mount_point)` for each entry of the mount table until it
// returns true; true when one did.
template <typename Fn>
bool AnyMount(Fn fn) {
  std::ifstream in(RootPath("/proc/mounts"));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string dev, mp;
    if (fields >> dev >> mp && fn(dev, mp)) return true;
  }
  return false;
}

}  // namespace

bool IsMountedAt(std::string_view device, std::string_view mount_point) {
  // Both names are resolved through the root so they compare equal to the resolved paths in the
  // table.
  const std::string dev = RootPath(device), mp = RootPath(mount_point);
  return AnyMount([&](const std::string& d, const std::string& m) { return d == dev && m == mp; });
}

bool IsMountPoint(std::string_view mount_point) {
  const std::string mp = RootPath(mount_point);
  return AnyMount([&](const std::string&, const std::string& m) { return m == mp; });
}

bool MountDevice(std::string_view device, std::string_view mount_point) {
  const std::string dev = RootPath(device), mp = RootPath(mount_point);
  std::error_code ec;
  // create_directories succeeds without change when the directory already exists.
  std::filesystem::create_directories(mp, ec);
  if (ec) {
    DYOSysLog(LOG_ERR, "%s(%d): failed to mkdir.", kSource, __LINE__);
    return false;
  }
  // The device already mounted there (busy) is what the caller wants.
  if (IsMountedAt(device, mount_point)) return true;
  for (const char* type : {"ext2", "vfat"}) {
    ExecResult r;
    if (Exec({"/bin/mount", "-t", type, "-o", "silent", dev, mp}, &r, Quiet()) == 0) return true;
    // The value logged as errno is the mount command's exit code.
    DYOSysLog(LOG_ERR, "%s(%d): failed to mount boot device %s %s (errno:%d)", kSource, __LINE__, dev.c_str(),
              type, r.exit_code);
  }
  return false;
}

bool UnmountPoint(std::string_view mount_point) {
  // With nothing mounted there, umount is not run.
  if (!IsMountPoint(mount_point)) return true;
  ExecResult r;
  if (Exec({"/bin/umount", RootPath(mount_point)}, &r, Quiet()) != 0) {
    KLIB_LOG(LOG_ERR, "fail to umount %s (%d)", std::string(mount_point).c_str(), r.exit_code);
  }
  // Success is judged by reading the mount table again, not by umount's exit status.
  return !IsMountPoint(mount_point);
}

int MountBootPartition(std::string_view device) {
  if (!TakeBootLock()) return -1;
  if (!MountDevice(device, kBootMountPoint)) {
    ReleaseBootLock();
    return -1;
  }
  return 0;
}

int UnmountBootPartition() {
  // The lock is released whatever UnmountPoint reports.
  UnmountPoint(kBootMountPoint);
  ReleaseBootLock();
  return 0;
}

}  // namespace dyo::bootpart

int KIVOBootLockPartition(void) { return dyo::bootpart::MountBootPartition(); }

int KIVOBootUnlockPartition(void) { return dyo::bootpart::UnmountBootPartition(); }
