// The hardware monitor daemon over the simulated chassis: the fans and power
// supplies of the enclosures this board reaches, as this board reads them.
#include "platform/hw_monitor.h"

#include <string>

#include "platform/chassis/array_status.h"
#include "platform/chassis/chassis_state.h"
#include "platform/hwmon_state.h"

namespace dyo::hwmon {

bool Ready() {
  const auto board = chassis::ThisBoard();
  if (!board || !board->chassis.Read().has_value()) return false;
  const auto daemon = ReadState(board->chassis.dir(), board->location);
  return daemon && daemon->running;
}

int ComponentFailed(Component component) {
  const auto board = chassis::ThisBoard();
  if (!board || !Ready()) return -1;
  const auto state = board->chassis.Read();
  if (!state) return -1;
  const std::string wanted = component == Component::kFan ? "fan" : "power";
  for (const std::string& part : chassis::FailedParts(*state, board->location))
    if (part == wanted) return 1;
  return 0;
}

}  // namespace dyo::hwmon
