// The software-array library seam: the arrays running on this board (the
// system arrays md0 and md1 and the data arrays md2, md3, ...), their state
// and members, their uuids, and the array superblock on a member partition.
// This implementation reads the simulated chassis named by DYO_CHASSIS_DIR
// for the board DYO_BOARD_LOCATION; every call fails (nothing / false) when
// those settings are missing or the chassis cannot be read, as the library
// fails without its devices.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace dyo::arrays {

// Array status as the library reports it.
enum Status : int {
  kNormal = 1,
  kDegraded = 2,  // running without its full redundancy
  kCrashed = 4,   // more members failed than it can lose
};

struct Array {
  int number = -1;     // n of mdn
  std::string device;  // "/dev/mdn"
  int status = 0;      // Status
  int disk_count = 0;  // members it runs with now
  // The members it runs with now, as partition devices ("/dev/sasep3").
  std::vector<std::string> members;
};

// The arrays this board runs, by number. Nothing when the enumeration fails.
std::optional<std::vector<Array>> List();

// The uuid of array `number` running on this board (as the array tool
// prints it). False when it is not running here or cannot be read.
bool Uuid(int number, std::string* uuid);

// The uuid of the array whose superblock is on partition `partition`
// ("/dev/sasep3"). False when this board does not see the disk, or the
// partition holds no array member.
bool SuperblockUuid(const std::string& partition, std::string* uuid);

}  // namespace dyo::arrays
