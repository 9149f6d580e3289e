// A node's shadow file as a fault target: in the root the node's manager
// runs on (its own root, or md0's content while it is active) the file can
// be made unusable, as a damaged file system would leave it (a directory
// takes its place, so it can be neither read nor rewritten), and mended.
#pragma once

#include <string>

#include "sim/chassis_status.h"

namespace dyo::sim::chassis {

// Block sets the file aside; Heal puts it back as it was. False with
// `*error` on failure.
bool BlockShadow(const std::string& dir, const NodeStatus& node, std::string* error);
bool HealShadow(const std::string& dir, const NodeStatus& node, std::string* error);

}  // namespace dyo::sim::chassis
