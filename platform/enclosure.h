// The enclosure library seam: the operations the node library uses on the
// SAS enclosures this board reaches (list, EEPROM text, link state, expander
// heartbeat and its timer). This implementation drives the simulated chassis
// named by DYO_CHASSIS_DIR for the board DYO_BOARD_LOCATION; every call fails
// (false / nothing) when those settings are missing or the chassis cannot be
// read, and an enclosure the board is not attached to does not exist for it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dyo::enclosure {

struct Record {
  uint64_t unique_id = 0;
  uint32_t link_state = 0;  // this board's link-state value of the enclosure
};

// The enclosures attached to this board, in chain order. Nothing when the
// enumeration fails; an empty list when none is attached.
std::optional<std::vector<Record>> List();

// The record of enclosure `unique_id`.
bool Get(uint64_t unique_id, Record* out);

// The enclosure's EEPROM text.
bool EepromStr(uint64_t unique_id, std::string* out);

// Refreshes this board's heartbeat in the enclosure's expander.
bool HeartbeatSet(uint64_t unique_id);

// `value` 1 when the other board refreshed its heartbeat within its timer,
// else 0.
bool HeartbeatGet(uint64_t unique_id, int* value);

// This board's heartbeat timer in the expander (seconds).
bool HeartbeatTimerGet(uint64_t unique_id, int* timer);
bool HeartbeatTimerSet(uint64_t unique_id, int timer);

}  // namespace dyo::enclosure
