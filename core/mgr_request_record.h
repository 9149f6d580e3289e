// The record a manager request travels in, as the request client builds it:
// for the client itself and for tools that must build the same record.
#pragma once

#include "core/mgr_client.h"
#include "messaging/dyo_msg.h"

namespace dyo::mgr {

// Fills the zeroed `msg` from `req`: a fresh msgIdn, this node's serial, the
// payload, the program's name and the send time. False, logged, when the
// serial cannot be read.
bool FillRequest(const DYO_MGR_REQ& req, DYO_MSG* msg);

}  // namespace dyo::mgr
