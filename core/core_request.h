// One manager command from the core queries: a thin wrapper over
// DYOSendReqToMgr that frees any reply payload.
#pragma once

#include <cstdint>

namespace dyo::core {

// Result of DYOSendReqToMgr. `timeout` in seconds (0: the client's default).
int SendCommand(uint32_t command, const void* data, uint32_t size, bool wait, int64_t timeout = 0);

}  // namespace dyo::core
