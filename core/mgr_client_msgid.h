// The parts of the message identical number, separated from the kernel calls
// so they can be checked with any uptime or thread id.
#pragma once

#include <cstdint>

namespace dyo::mgr {

// Uptime in whole hours plus one, masked to 43 bits.
int64_t TimeCodeFromUptime(long uptime_seconds);
// `tid` | `time_code` << 20, or -1 for a thread id above DYO_MSG_MAXTID.
int64_t MsgIdentFrom(long tid, int64_t time_code);

}  // namespace dyo::mgr
