// The hardware monitor daemon over the simulated chassis: the fans and power
// supplies of the enclosures this board reaches, as this board reads them.
#include "platform/hw_monitor.h"

#include "platform/chassis/chassis_state.h"

namespace dyo::hwmon {

bool Ready() {
  const auto board = chassis::ThisBoard();
  return board && board->chassis.Read().has_value();
}

int ComponentFailed(Component component) {
  const auto board = chassis::ThisBoard();
  if (!board) return -1;
  const auto state = board->chassis.Read();
  if (!state) return -1;
  for (const chassis::Enclosure* e : chassis::ChainOf(*state, board->location))
    for (const chassis::Part& p : component == Component::kFan ? e->fans : e->power)
      if (p.FailedFor(board->location)) return 1;
  return 0;
}

}  // namespace dyo::hwmon
