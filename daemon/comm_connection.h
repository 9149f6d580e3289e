// One connection child of the peer-link receiver: reads frames from the
// partner, opens and checks each record and puts it on its queue.
#pragma once

#include "platform/unique_fd.h"

namespace dyo::comm {

// Serves `conn` until the partner closes it, an error occurs or it stays
// silent for the receive time-out. `local_sn` is this node's serial.
void ServeConnection(UniqueFd conn, const char* local_sn);

}  // namespace dyo::comm
