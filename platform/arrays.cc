// The software-array library over the simulated chassis: the arrays this
// board runs with their status from platform/chassis/array_status.h.
#include "platform/arrays.h"

#include "platform/chassis/array_status.h"
#include "platform/chassis/board_view.h"
#include "platform/chassis/chassis_state.h"

namespace dyo::arrays {
// Lists only arrays this board assembled whose name yields an array number; other arrays in the
// shared chassis state are skipped. Status is taken as seen from this board, and disk_count is the
// count of running members.
std::optional<std::vector<Array>> List() {
  const auto board = chassis::ThisBoard();
  // Missing board settings or an unreadable chassis give nothing rather than an empty list.
  if (!board) return std::nullopt;
  const auto state = board->chassis.Read();
  if (!state) return std::nullopt;
  std::vector<Array> out;
  for (const chassis::Array& a : state->arrays) {
    const int number = chassis::ArrayNumber(a.name);
    if (a.assembled_by != board->location || number < 0) continue;
    Array entry;
    entry.number = number;
    entry.device = "/dev/" + a.name;
    entry.status = chassis::StatusOn(*state, a, board->location);
    for (const std::string& m : chassis::RunningMembers(*state, a.name, board->location))
      entry.members.push_back("/dev/" + m);
    entry.disk_count = static_cast<int>(entry.members.size());
    out.push_back(std::move(entry));
  }
  return out;
}

bool Uuid(int number, std::string* uuid) {
  const auto board = chassis::ThisBoard();
  if (!board || uuid == nullptr || number < 0) return false;
  const auto state = board->chassis.Read();
  // The array is looked up by "md" plus the number and counts only if this board assembled it.
  const chassis::Array* a = state ? state->FindArray("md" + std::to_string(number)) : nullptr;
  if (a == nullptr || a->assembled_by != board->location) return false;
  *uuid = a->uuid;
  return true;
}

bool SuperblockUuid(const std::string& partition, std::string* uuid) {
  const std::string name = chassis::DeviceName(partition.c_str());
  const auto board = chassis::ThisBoard();
  if (name.empty() || !board || uuid == nullptr) return false;
  const auto state = board->chassis.Read();
  if (!state) return false;
  for (const chassis::Array& a : state->arrays) {
    // A partition matches an array when its device name ends with the array's member suffix and is
    // longer than it. Example: suffix "p3" on "sdap3" leaves disk "sda".
    if (a.member.empty() || name.size() <= a.member.size() ||
        name.compare(name.size() - a.member.size(), a.member.size(), a.member) != 0)
      continue;
    const std::string disk = name.substr(0, name.size() - a.member.size());
    const chassis::Disk* d = state->FindDisk(disk);
    // The disk must exist, be visible from this board and be one of the array's member disks. The
    // first array passing all of these checks gives the uuid.
    if (d == nullptr || !chassis::Sees(*state, *d, board->location) ||
        !chassis::IsMemberDisk(*state, a, disk))
      continue;
    *uuid = a.uuid;
    return true;
  }
  return false;
}

}  // namespace dyo::arrays
