// The chassis' shared disks and arrays as the chassis tool sets them up and
// breaks them: four disks in the first enclosure, the arrays md0 (the
// active node's "/", an installed system) and md1 with fresh uuids, each
// node's device stand-ins at boot, and the disk faults.
#pragma once

#include <string>
#include <vector>

#include "platform/chassis/chassis_state.h"
#include "sim/chassis_node_files.h"

namespace dyo::sim::chassis {

inline constexpr int kChassisDisks = 4;
// Inside a node root: the boot flash's partition 3 (a directory stand-in)
// and the array uuids installed on it.
inline constexpr char kBootPart3[] = "/dev/kivoboot3";
inline constexpr char kMdUuidFile[] = "/dev/kivoboot3/md_uuid";

// An array uuid as the array tool prints it: four groups of eight hex
// digits. Empty when the system's random source fails.
std::string NewArrayUuid();

// Array `a` as board `board` runs it: "normal(4/4)", "degraded(3/4)",
// "crashed(0/4)" (members it runs with of those it has), "-" when the board
// does not run it.
std::string ArrayStateWord(const dyo::chassis::State& state, const dyo::chassis::Array& a, int board);
// Space `space` as board `board` sees it: "normal", "degraded", "crashed",
// "crashed-lost-path" (the board lost its path to healthy disks), "-" when
// the board runs none of its arrays.
std::string SpaceStateWord(const dyo::chassis::State& state, const dyo::chassis::Space& space, int board);

// Gives the chassis state of `dir` its disks and arrays when it has none
// (also a chassis made before disks existed). False with `*error` set.
bool CreateStorage(const std::string& dir, std::string* error);

// At the power-on of board `board` (root `root`): the device stand-ins
// "/dev/<disk>", "/dev/<disk>p1|p2" and the data arrays' partitions
// ("/dev/<disk>p3") of exactly the disks the board sees,
// "/dev/kivoboot3/md_uuid" with the arrays' uuids when not installed yet
// (with `factory_uuids`: a replaced board's partition 3 starts empty), and an
// empty mount table (what a previous boot mounted is gone).
bool PrepareNodeStorage(const std::string& dir, const std::string& root, int board, bool factory_uuids,
                        std::string* error);

// Makes the device stand-ins of `root` those of the disks board `board`
// sees now (a disk pulled or pushed while the node runs).
bool SyncDiskDevices(const std::string& dir, const std::string& root, int board);

// md0's content as an installed system (the programs as the node roots
// have them, the version, ha.conf naming the pair, the link key, an update
// package and the flash version the boot devices should carry), unless an
// active node runs on it now. False with `*error` set.
bool PrepareSystemArray(const std::string& dir, const NodePrograms& programs,
                        const std::string& link_key_text, std::string* error);

// A powered-off board runs no array any more.
void ReleaseBoard(const std::string& dir, int board);

// A disk leaves (`present` false) or returns to the enclosure.
bool SetDiskPresent(const std::string& dir, const std::string& disk, bool present, std::string* error);

// Per disk: name, present or pulled, reservation holder (A, B or -), the
// boards registered, enclosure number and slot; per array: name, uuid, who
// runs it, member partition, disks, tolerance and its state per board; per
// space: name, type, arrays and its state per board. Empty when unreadable.
std::vector<std::string> StorageLines(const std::string& dir);

}  // namespace dyo::sim::chassis
