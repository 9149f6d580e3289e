// The software arrays of the simulated chassis as the array tool sees them:
// assembling, stopping and auto-detecting md0/md1 against the chassis state,
// with the refusals of the real tool (wrong uuid, a member this board does
// not see or no longer holds the reservation of, a member missing, the
// array running on the other board while that board still holds one of its
// disks). Each call is one locked update.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/chassis/chassis_state.h"

namespace dyo::sim::storage {

// The shared hardware's state (not the chassis tool's dyo::sim::chassis).
namespace chassis = ::dyo::chassis;

// "md0" of "/dev/md0"; empty when `device` names no array device.
std::string ArrayOfDevice(std::string_view device);

// Assembles `array` for `board` from `members` ("/dev/<disk><part>", machine
// paths). `run`: start even with members of pulled disks missing. "" on
// success (also when this board already runs it), else the refusal.
std::string Assemble(const chassis::Chassis& chassis, std::string_view array, std::string_view uuid,
                     const std::vector<std::string>& members, bool run, int board);
// Stops `array` on `board`. "" or the refusal.
std::string Stop(const chassis::Chassis& chassis, std::string_view array, int board);
// Assembles every array whose every disk `board` sees and holds and that
// no other board runs with a disk it still holds. The arrays assembled; nothing on an unreadable chassis.
std::vector<std::string> AutoDetect(const chassis::Chassis& chassis, int board, bool* ok);

// True when `board` holds the reservation of `d` (registered and holder).
bool Holds(const chassis::Disk& d, int board);

// The members ("<disk><part>", e.g. "sasap1") of `array` that `board` still
// runs it with: the array is assembled by `board` and the disk is present,
// seen by the board and still held by it. A disk another board preempted or
// that the board no longer reaches has failed out of the array, as I/O to it
// fails on real hardware. Empty when `board` does not run `array`.
std::vector<std::string> RunningMembers(const chassis::State& state, std::string_view array, int board);

}  // namespace dyo::sim::storage
