// The rules of the chassis that the stand-ins, the chassis tool and the seams
// share: which disks a software array spans, the members a board runs it
// with, its status and its spaces' state as that board sees them, and the
// enclosure parts a board reads as failed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/chassis/chassis_state.h"

namespace dyo::chassis {

// Array status as the array library reports it; 0: the board does not run it.
inline constexpr int kArrayNormal = 1;
inline constexpr int kArrayDegraded = 2;
inline constexpr int kArrayCrashed = 4;

// n of the array name "mdn"; -1 when `name` is none.
int ArrayNumber(std::string_view name);

// True when `board` holds the reservation of `d` (registered and holder).
bool Holds(const Disk& d, int board);

// The names of the disks `a` spans: its own list, or every disk.
std::vector<std::string> MemberDisks(const State& state, const Array& a);

// True when disk `disk` carries a member of `a`.
bool IsMemberDisk(const State& state, const Array& a, std::string_view disk);

// The members it may lose and still run (a mirror: all but one).
int ToleranceOf(const State& state, const Array& a);

// The members ("<disk><part>", e.g. "sasap1") of `array` that `board` still
// runs it with: the array is assembled by `board` and the disk is present,
// seen by the board and still held by it. A disk another board preempted or
// that the board no longer reaches has failed out of the array, as I/O to it
// fails on real hardware. Empty when `board` does not run `array`.
std::vector<std::string> RunningMembers(const State& state, std::string_view array, int board);

// The status of `a` on `board` from the members it runs it with: normal
// with all of them, degraded while it has lost no more than its tolerance,
// crashed beyond it; 0 when `board` does not run it.
int StatusOn(const State& state, const Array& a, int board);

// True when every member `board` lost from `a` is on a disk still present in
// the chassis: the board lost its path to it (or its reservation), so a
// board that reaches the disks may still run the array.
bool LostPathOnly(const State& state, const Array& a, int board);

// A storage space as `board` sees it, from the arrays it is built on.
struct SpaceView {
  bool runs = false;      // the board runs one of its arrays
  bool degraded = false;  // one of them is degraded
  bool crashed = false;   // one of them crashed (or the board does not run it)
  // Every crashed array is lost by path only (or runs on no board here).
  bool lost_path_only = false;
};
// An array of the space that `board` does not run counts as crashed but
// lost by path: the other board may run it.
SpaceView SpaceOn(const State& state, const Space& space, int board);

// The parts of the enclosures `board` reaches that it reads as failed:
// "fan", "power", both (in that order) or none.
std::vector<std::string> FailedParts(const State& state, int board);

}  // namespace dyo::chassis
