// Records the boot procedure and the link check put on the to-partner queue
// themselves (the state controller does not run yet), and the look for the
// partner's reply on the from-partner queue.
#pragma once

#include <cstdint>
#include <memory>

#include "messaging/dyo_msg.h"
#include "node/command_table.h"

namespace dyo::boot {

// A request for the partner with this node's serial, a message number and
// the send time. nullptr when it cannot be built ("Failed to calloc",
// "Failed to get serial").
std::unique_ptr<DYO_MSG> NewPeerRequest(DYOCmd cmd, const char* processName, bool waitResponse,
                                        const void* data, uint32_t size);

// Puts `msg` on the to-partner queue; false after logging "Failed to send
// message: %s".
bool SendToPartner(const DYO_MSG& msg);

}  // namespace dyo::boot
