// What one board of the chassis sees: the device names it is given and the
// numbers its libraries report for the enclosures of its chain.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/chassis/chassis_state.h"

namespace dyo::chassis {

// Longest device name ("sasep3") a board's libraries take.
inline constexpr size_t kMaxDeviceName = 31;

// The device name of "/dev/<name>" (a path below the node root is read as
// the machine path it stands for); empty when `path` names no device
// directly under "/dev" or the name is longer than kMaxDeviceName.
std::string DeviceName(const char* path);

// The disk of device `name`: the disk itself ("sase") or one of its
// partitions ("sasep3"); nullptr when it names no disk of `state`.
const Disk* DiskOfDevice(const State& state, std::string_view name);

// The enclosure number board `board` reports for enclosure `unique_id`: its
// place in the board's chain, 1 for the first; 0 when the board does not
// reach it.
int ChainNumber(const State& state, int board, uint64_t unique_id);

}  // namespace dyo::chassis
