// What the hardware monitor daemon of one board keeps: whether it runs, the
// buzzer, the fan mode and the buzzer-setting-change messages it received.
// It belongs to the board's hardware, so it lives in the simulated chassis
// directory ("hwmon.<board location>"), changed by a locked
// read/modify/write and replaced by rename, so a reader without the lock
// always sees a whole file. The chassis tool stops and starts the daemon and
// sounds the buzzer through the same file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dyo::hwmon {

// Fan modes the daemon drives.
inline constexpr int kFanCool = 0;
inline constexpr int kFanQuiet = 1;
inline constexpr int kFanLowPower = 2;

// Longest buzzer setting the daemon records (the setting is read into 32
// bytes with its NUL).
inline constexpr size_t kMaxBuzzerSetting = 31;

struct DaemonState {
  bool running = true;
  bool buzzer_sounding = false;
  int fan_mode = kFanCool;
  int setting_changes = 0;           // buzzer-setting-change messages received
  long long setting_changed_at = 0;  // epoch seconds of the last one, 0 for none
  std::string setting_seen;          // the buzzer setting the daemon read then
  bool operator==(const DaemonState&) const = default;
};

// The file of board `board` in the chassis directory `chassis_dir`.
std::string StateFile(const std::string& chassis_dir, int board);

// Text form of the state, and back. Parse returns nothing for a damaged text
// (a value out of its range); keys it does not know are ignored.
std::string FormatState(const DaemonState& state);
std::optional<DaemonState> ParseState(std::string_view text);

// The state of `board`: the default (running, silent, cool) when the file
// does not exist yet, nothing when it cannot be read or is damaged.
std::optional<DaemonState> ReadState(const std::string& chassis_dir, int board);

// Takes the board's lock, reads the state, applies `change` and, when it
// returns true, writes the state back. False when the state could not be
// read or written, or `change` returned false.
bool UpdateState(const std::string& chassis_dir, int board, const std::function<bool(DaemonState&)>& change);

}  // namespace dyo::hwmon
