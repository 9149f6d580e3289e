// Stand-ins for the machine in updater and boot-partition tests: mount and
// umount that "mount" a stand-in device directory by replacing the mount point
// with a symlink to it and keeping "/proc/mounts" up to date (they refuse what
// the real ones refuse: missing device or mount point, wrong type, busy mount
// point, unmounting what is not mounted), and recorder programs that log their
// arguments and exit with a code the test chooses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/temp_root.h"

namespace dyo::bootpart::testing {

// Writes an executable file `abs_path` under the root.
void WriteScript(const dyo::testing::TempRoot& root, std::string_view abs_path, std::string_view body);

// "/bin/mount", "/bin/umount", an empty "/proc/mounts" and the kernel's use
// count file. The N-th mount (or umount) call fails when the file
// "/fail.mount" ("/fail.umount") under the root has a line N.
void InstallMountStandins(const dyo::testing::TempRoot& root);

// A stand-in block device: the directory `abs_path` holding the partition's
// files; `fstype` is the only type it mounts as.
void MakeDevice(const dyo::testing::TempRoot& root, std::string_view abs_path,
                std::string_view fstype = "ext2");

// A program at `abs_path` that appends its arguments as one line to
// "/calls.<name>", prints "/out.<name>" when present and exits with the code
// in "/exit.<name>" (0 when missing); <name> is the file name.
void InstallRecorder(const dyo::testing::TempRoot& root, std::string_view abs_path);
// The recorded argument lines of recorder `name`.
std::vector<std::string> Calls(const dyo::testing::TempRoot& root, std::string_view name);
// Makes recorder `name` exit with `code`.
void SetExit(const dyo::testing::TempRoot& root, std::string_view name, int code);

// Links `abs_path` under the root to the host's real program `host_path`.
void LinkHostTool(const dyo::testing::TempRoot& root, std::string_view abs_path,
                  const std::string& host_path);

}  // namespace dyo::bootpart::testing
