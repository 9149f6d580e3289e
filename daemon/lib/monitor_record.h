// The records a monitor process puts on the manager's queues: made once with
// the command, this node's serial and the process name, stamped before each
// send.
#pragma once

#include "messaging/dyo_msg.h"
#include "node/command_table.h"

namespace dyo {

// A request without reply wait; "Failed to get local sn" is only logged.
void PrepareMonitorRecord(DYO_MSG* msg, DYOCmd command, const char* process_name);
// A fresh message number and send time. False when no number was given.
bool StampMonitorRecord(DYO_MSG* msg);

}  // namespace dyo
