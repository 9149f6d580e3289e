// A fault of a node's boot flash: the log area on its partition 3 cannot be
// written (the passive script's "write_log_to_kivoboot3" then fails), and
// the repair. The flash keeps the fault across power cycles until healed.
#pragma once

#include <string>

#include "sim/chassis_layout.h"

namespace dyo::sim::chassis {

bool BlockBootLog(const std::string& dir, const NodeSpec& node, std::string* error);
bool HealBootLog(const std::string& dir, const NodeSpec& node, std::string* error);

}  // namespace dyo::sim::chassis
