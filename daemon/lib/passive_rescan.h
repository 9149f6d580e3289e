// The interface rescan of a passive node that lost its partner: which
// monitored interfaces failed here, stored for the healthy status, and
// whether the heartbeat bits must be reported again.
#pragma once

#include <string>

#include "core/conf_store.h"

namespace dyo::hb {

// Longest list of failed interface names kept (without the NUL).
inline constexpr size_t kFailedInterfacesMax = 143;

// The monitored, configured interfaces that failed on this node, joined with
// ",": one missing here, or monitored with a link slower than 11. Bonds are
// left to the network monitor. Cut at kFailedInterfacesMax characters.
std::string FailedInterfaces(const DYO_CONF_IF_INFO& info);

// RescanHealthyStatusOnPassive: stores the failed interfaces (only when they
// changed), evaluates the healthy status and returns true when none of the
// bits that block a report is set, that is when the heartbeat bits must be
// reported again.
bool RescanHealthyStatusOnPassive();

}  // namespace dyo::hb
