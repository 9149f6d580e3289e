// The work behind DYOUpdateHAConf with the node's current MAC list given, so
// it can run without the node's real ports.
#pragma once

#include <string_view>

namespace dyo::mac {

// Fits "mac_all_ha" to the count of entries of `current` and writes `current`
// as the local node's list when that differs. A `current` longer than the
// value holds keeps its leading whole entries (see JoinWhole). 0 or -1
// (logged).
int UpdateHAConf(std::string_view current);

}  // namespace dyo::mac
