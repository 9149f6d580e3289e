// The system-disk selection over the simulated chassis: every disk of the
// chassis carries the system partitions already, so the selection only
// needs a disk this board sees and holds.
#include "platform/system_disks.h"

#include "platform/chassis/array_status.h"
#include "platform/chassis/chassis_state.h"

namespace dyo::sysdisks {

bool Adjust(std::string* error) {
  std::string unused;
  if (error == nullptr) error = &unused;
  const auto board = chassis::ThisBoard();
  if (!board) {
    *error = "no chassis for this board";
    return false;
  }
  const auto state = board->chassis.Read();
  if (!state) {
    *error = "cannot read the chassis";
    return false;
  }
  for (const chassis::Disk* d : chassis::DisksSeenBy(*state, board->location))
    if (chassis::Holds(*d, board->location)) return true;
  *error = "this board holds no disk it sees";
  return false;
}

}  // namespace dyo::sysdisks
