// Steps shared by the role transitions: the fixed paths of md0's inspection
// mount and the request files, running the array and mount tools, the
// factory-produced flag and the wait for the boot scripts.
#pragma once

#include <string>
#include <vector>

namespace dyo::role {

inline constexpr char kMd0[] = "/dev/md0";
inline constexpr char kMd1[] = "/dev/md1";
inline constexpr char kMountMd0[] = "/tmp/dyo/mount_md0";
inline constexpr char kMdadm[] = "/sbin/mdadm";
inline constexpr char kMount[] = "/bin/mount";
inline constexpr char kUmount[] = "/bin/umount";
inline constexpr char kCp[] = "/bin/cp";
inline constexpr char kMdUuidHandOver[] = "/tmp/md_uuid";
inline constexpr char kPromoteRequest[] = "/tmp/dyo/go_into_active_mode";
inline constexpr char kJuniorRequest[] = "/tmp/dyo/go_into_junior_mode";
inline constexpr char kTakeOverMarker[] = "/.dyo_take_over";
inline constexpr char kThirdHostMarker[] = "/.dyo_local_is_third_host";
// Files on md0, below the inspection mount point.
inline constexpr char kMd0HaConf[] = "/tmp/dyo/mount_md0//usr/kivo/etc/kivodyo/ha.conf";
inline constexpr char kMd0OldHaConf[] = "/tmp/dyo/mount_md0//.ha.conf";
inline constexpr char kMd0FactoryUuid[] = "/tmp/dyo/mount_md0/var/lib/dyo/factory_produce_only";
inline constexpr char kMd0FlashVersion[] = "/tmp/dyo/mount_md0//.flash_version";
inline constexpr char kMd0WritableHaConf[] = "/tmp/dyo/mount_md0/usr/kivo/etc/kivodyo/ha.conf";
// Key/value lines as the system's stores write them.
inline constexpr char kValueFormat[] = "%s=\"%s\"\n";

// Runs a storage or mount tool (program resolved in the root) with machine
// paths as its arguments; the tool's own messages go to the log on failure.
// True when it exited 0.
bool RunTool(const std::vector<std::string>& argv);

// Creates `abs_path` (resolved in the root) with its parents, mode 0744. A
// mount point already in use is left as it is (the mount refuses it).
bool MakeMountPoint(const char* abs_path);

// The process-wide factory-produced flag: set when md0 was found by the
// factory path (UUIDs from md0 itself, partner check skipped).
bool FactoryProduced();
void SetFactoryProduced(bool on);

// Raises the request file `request` for the boot scripts and waits the time
// they are given to act on it (they restart this node, so a return means they
// did not). The request is then withdrawn so a late act cannot follow a
// failure that the caller has already handled. False when the request could
// not be raised (logged); true when it was raised and not acted on in time.
bool RequestAndWait(const char* request);

// Waits the time an outside agent is given to restart or stop the node.
void WaitForOutsideAgent();

}  // namespace dyo::role
