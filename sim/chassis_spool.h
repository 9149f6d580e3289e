// The notification spool of a node as a fault target: the spool directory in
// the root the node's manager runs on (its own root, or md0's content while
// it is active) can be made unwritable, as a full or damaged file system
// would make it, and mended again.
#pragma once

#include <string>

#include "sim/chassis_status.h"

namespace dyo::sim::chassis {

// The directory the node's manager sees as "/": md0's content while it runs
// on md0, else the node root.
std::string ManagerRoot(const std::string& dir, const NodeStatus& node);

// Blocks the spool: the directory is set aside and a regular file takes its
// place, so no notification can be written. Heal puts the directory (with
// the records it held) back. False with `*error` on failure.
bool BlockSpool(const std::string& dir, const NodeStatus& node, std::string* error);
bool HealSpool(const std::string& dir, const NodeStatus& node, std::string* error);

}  // namespace dyo::sim::chassis
