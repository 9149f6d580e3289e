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
  // The enclosure id the library reports (its number in this board's chain,
  // 1 for the first); 0 while the enclosure has not reported it yet.
  int id = 0;
};

// Sensor values of the fan and power readers.
inline constexpr int kMaxFans = 8;
inline constexpr int kMaxPowerSupplies = 2;
enum SensorStatus : int {
  kSensorAbsent = 0,  // no such fan or power supply
  kSensorNormal = 1,
  kSensorFailed = 2,
};

// The enclosures attached to this board, in chain order. Nothing when the
// enumeration fails; an empty list when none is attached.
std::optional<std::vector<Record>> List();

// The record of enclosure `unique_id`.
bool Get(uint64_t unique_id, Record* out);

// The enclosure's EEPROM text.
bool EepromStr(uint64_t unique_id, std::string* out);

// The enclosure's disk slots: entry s - 1 is slot s, holding the kernel name
// of the disk this board sees in it ("sase") or "" for an empty slot (or a
// disk this board does not see). Fails like Get.
bool Slots(uint64_t unique_id, std::vector<std::string>* disks);

// Fan and power supply status as this board reads them (SensorStatus per
// entry, kSensorAbsent beyond the enclosure's count), and its temperature in
// degrees Celsius. Fail like Get.
bool FanStatus(uint64_t unique_id, int (&status)[kMaxFans]);
bool PowerStatus(uint64_t unique_id, int (&status)[kMaxPowerSupplies]);
bool Temperature(uint64_t unique_id, int* celsius);

// Refreshes this board's heartbeat in the enclosure's expander.
bool HeartbeatSet(uint64_t unique_id);

// `value` 1 when the other board refreshed its heartbeat within its timer,
// else 0.
bool HeartbeatGet(uint64_t unique_id, int* value);

// This board's heartbeat timer in the expander (seconds).
bool HeartbeatTimerGet(uint64_t unique_id, int* timer);
bool HeartbeatTimerSet(uint64_t unique_id, int timer);

}  // namespace dyo::enclosure
