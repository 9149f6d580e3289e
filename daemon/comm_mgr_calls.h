// The peer link's requests to its own manager: the maintain-lock notice after
// a locked request went out, the healthy-status refresh on a new connection,
// and new message numbers.
#pragma once

#include <cstdint>

namespace dyo::comm {

// Tells the state controller that the request (command, msgIdn, sendTime)
// went out whole to the partner. False when the notice could not be sent.
bool SendMaintainLockNotice(uint32_t command, int64_t msgIdn, int64_t sendTime);

// Asks for a fresh healthy-status evaluation without waiting. False on failure.
bool RefreshHealthyStatus();

// A new message identical number (or -1).
int64_t NewMessageNumber();

}  // namespace dyo::comm
