/*
 * Carries out the hwmon-stop, hwmon-start and beep commands and reads the daemon state back for
 * the status. A command first resolves its one node argument, then checks that the chassis
 * directory exists, and only then rewrites that one board's daemon state through
 * hwmon::UpdateState. The partner board's state is never touched. The word helpers turn a read
 * state into the status words.
 */
#include "sim/chassis_hwmon.h"

#include <filesystem>
#include <iostream>

#include "sim/chassis_layout.h"

namespace dyo::sim::chassis {

bool IsHwmonCommand(const std::string& command) {
  return command == "hwmon-stop" || command == "hwmon-start" || command == "beep";
}

int HwmonCommand(const std::string& dir, const std::string& command, const std::vector<std::string>& args) {
  // Exactly one argument is accepted, and FindNode must know it. "C", "", no argument or two nodes
  // all fall to the usage message with exit 1.
  const NodeSpec* node = args.size() == 1 ? FindNode(args[0]) : nullptr;
  if (node == nullptr) {
    std::cerr << "chassis: usage: " << command << " NODE\n";
    return 1;
  }
  std::error_code ec;
  // A missing chassis is refused before any state is written. The error_code overload keeps a
  // failing check from throwing.
  if (!std::filesystem::is_directory(dir, ec)) {
    std::cerr << "chassis: no chassis in " << dir << " (chassis never up?)\n";
    return 1;
  }
  // Each command sets one field only. beep leaves running as it is, and hwmon-start does not
  // silence a sounding buzzer. Any other command string changes nothing yet still reports success.
  const bool done = hwmon::UpdateState(dir, node->board, [&](hwmon::DaemonState& s) {
    if (command == "hwmon-stop") s.running = false;
    if (command == "hwmon-start") s.running = true;
    // A hardware fault sounds the buzzer whether the daemon answers or not.
    if (command == "beep") s.buzzer_sounding = true;
    return true;
  });
  if (!done) {
    std::cerr << "chassis: cannot change the hardware monitor of node " << node->name << " in " << dir
              << "\n";
    return 1;
  }
  std::cout << command << " " << node->name << ": done\n";
  return 0;
}

std::optional<hwmon::DaemonState> ReadHwmon(const std::string& dir, int board) {
  return hwmon::ReadState(dir, board);
}

std::string HwmonWord(const hwmon::DaemonState& s) { return s.running ? "running" : "stopped"; }
std::string BuzzerWord(const hwmon::DaemonState& s) { return s.buzzer_sounding ? "sounding" : "silent"; }
std::string FanModeWord(const hwmon::DaemonState& s) {
  switch (s.fan_mode) {
    case hwmon::kFanQuiet:
      return "quiet";
    case hwmon::kFanLowPower:
      return "low-power";
    // Any fan_mode other than quiet or low-power reads as "cool".
    default:
      return "cool";
  }
}

}  // namespace dyo::sim::chassis
