// The stand-ins of "/sbin/mdadm", "/bin/mount" and "/bin/umount" in a
// chassis node root: one program, the name it is run by picks the tool.
// They read DYO_ROOT, DYO_CHASSIS_DIR and DYO_BOARD_LOCATION, act on the
// chassis state and the node's mount table "<root>/proc/mounts", and refuse
// what the real tools refuse (message on stderr, non-zero exit). Paths given
// may be machine paths ("/dev/md0") or already below the root.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dyo::sim::storage {

// True when the node's mount table has `device` (machine path) mounted.
bool DeviceMounted(std::string_view device);

int MdadmMain(const std::vector<std::string>& args);
int MountMain(const std::vector<std::string>& args);
int UmountMain(const std::vector<std::string>& args);

// Dispatches on the file name of argv[0].
int StandinMain(int argc, char** argv);

}  // namespace dyo::sim::storage
