// The hardware monitor daemon of each board as a fault target and as part of
// the chassis status: the daemon stopped or started again, the buzzer
// sounding as after a hardware fault, and what each board's daemon shows
// (running or stopped, the buzzer, the fan mode, the buzzer-setting changes
// it was told of).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/hwmon_state.h"

namespace dyo::sim::chassis {

// `hwmon-stop NODE`, `hwmon-start NODE`, `beep NODE`: applies the command to
// the chassis in `dir` and prints what it did. The exit status (1 with a
// message on stderr when refused).
int HwmonCommand(const std::string& dir, const std::string& command, const std::vector<std::string>& args);

// True for the commands above.
bool IsHwmonCommand(const std::string& command);

// What board `board`'s daemon shows; nothing when its file is damaged.
std::optional<hwmon::DaemonState> ReadHwmon(const std::string& dir, int board);

// The words of the status: "running"/"stopped", "sounding"/"silent",
// "cool"/"quiet"/"low-power".
std::string HwmonWord(const hwmon::DaemonState& s);
std::string BuzzerWord(const hwmon::DaemonState& s);
std::string FanModeWord(const hwmon::DaemonState& s);

}  // namespace dyo::sim::chassis
