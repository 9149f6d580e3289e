// The storage library's system-disk selection: it chooses the disks that
// carry the system arrays md0 and md1 and creates their system partitions
// on the disks that lack them. This implementation drives the simulated
// chassis named by DYO_CHASSIS_DIR for the board DYO_BOARD_LOCATION.
#pragma once

#include <string>

namespace dyo::sysdisks {

// Selects the system disks among the disks this board sees and holds; false
// with `*error` set when the chassis cannot be read or the board sees no
// disk it holds.
bool Adjust(std::string* error);

}  // namespace dyo::sysdisks
