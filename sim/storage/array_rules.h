// The software arrays of the simulated chassis as the array tool sees them:
// assembling, stopping and auto-detecting md0, md1 and the data arrays against
// the chassis state, with the refusals of the real tool (wrong uuid, a given
// member this board does not see or no longer holds the reservation of, more
// members missing than the array may lose, a member missing without --run,
// the array running on the other board while that board still holds one of
// its disks). Each call is one locked update.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/chassis/array_status.h"
#include "platform/chassis/chassis_state.h"

namespace dyo::sim::storage {

// The shared hardware's state (not the chassis tool's dyo::sim::chassis).
namespace chassis = ::dyo::chassis;

// "md0" of "/dev/md0"; empty when `device` names no array device.
std::string ArrayOfDevice(std::string_view device);

// Assembles `array` for `board` from `members` ("/dev/<disk><part>", machine
// paths). `run`: start even with members missing (pulled, or out of this
// board's reach) as long as the array may lose them. "" on
// success (also when this board already runs it), else the refusal.
std::string Assemble(const chassis::Chassis& chassis, std::string_view array, std::string_view uuid,
                     const std::vector<std::string>& members, bool run, int board);
// Stops `array` on `board`. "" or the refusal.
std::string Stop(const chassis::Chassis& chassis, std::string_view array, int board);
// Assembles every array `board` may run from the disks it sees (see
// Assemble, with `run`) and that no other board runs with a disk it still
// holds. The arrays assembled; nothing on an unreadable chassis.
std::vector<std::string> AutoDetect(const chassis::Chassis& chassis, int board, bool* ok);

// The array rules shared with the seams (platform/chassis/array_status.h).
using ::dyo::chassis::Holds;
using ::dyo::chassis::RunningMembers;

}  // namespace dyo::sim::storage
