// The work behind the ha.conf initialisers with the node's MAC list given by
// the caller, so it can run without the node's real ports.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace dyo::haconf {

// The node's MAC list ("xx:xx:xx:xx:xx:xx" entries joined by ","), nothing
// when it cannot be built.
using MacSource = std::function<std::optional<std::string>()>;

// KIVODYOInitialHAConf and KIVODYOInitialHAConfForMigrate with `macs`
// asked for the MAC list. 0 or -1 (logged).
int CreateConf(const char* confPath, const MacSource& macs);
int MigrateConf(const char* confPath, const MacSource& macs);

}  // namespace dyo::haconf
