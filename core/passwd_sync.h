// When this node may push the administrator's password hash to its partner:
// only the active node does, and only to a partner it reaches by network.
#pragma once

#include <string>

namespace dyo::core {

// Why the hash cannot be pushed now (logged), empty when it can.
std::string PasswdSyncRefusal();

}  // namespace dyo::core
