// The hardware monitor daemon's per-board state file in the chassis
// directory.
#include "platform/hwmon_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>

#include "core/kv_io.h"
#include "core/kv_line.h"
#include "core/peer_text.h"
#include "platform/unique_fd.h"

namespace dyo::hwmon {
namespace {

// Accepts only the whole text as a decimal in [low, high]: empty text, a '+', spaces or trailing
// characters fail, and so does "3" for fan_mode because kFanLowPower is 2.
std::optional<long long> Number(std::string_view text, long long low, long long high) {
  long long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high) return std::nullopt;
  return v;
}

// Writes a key="value" line with the value placed between quotes as it is.
std::string Line(const char* key, const std::string& value) {
  return std::string(key) + "=\"" + value + "\"\n";
}

}  // namespace

std::string StateFile(const std::string& chassis_dir, int board) {
  // For example, "/c" and board 2 give "/c/hwmon.2".
  return chassis_dir + "/hwmon." + std::to_string(board);
}

std::string FormatState(const DaemonState& s) {
  return Line("running", s.running ? "yes" : "no") +
         Line("buzzer", s.buzzer_sounding ? "sounding" : "silent") +
         Line("fan_mode", std::to_string(s.fan_mode)) +
         Line("setting_changes", std::to_string(s.setting_changes)) +
         Line("setting_changed_at", std::to_string(s.setting_changed_at)) +
         Line("setting_seen", peer::Text(s.setting_seen, kMaxBuzzerSetting));
}

std::optional<DaemonState> ParseState(std::string_view text) {
  // Starts from the defaults, so a key missing from the text keeps its default; a text holding
  // only running="no" gives a stopped, silent, cool daemon.
  DaemonState s;
  kv::LineCursor lines(text);
  while (const auto line = lines.Next()) {
    const auto entry = kv::ParseEntry(*line);
    // A line that is not an entry is skipped rather than failing the parse.
    if (!entry) continue;
    // A key without a value reads as empty, which fails every check except setting_seen.
    const std::string_view key = entry->key, value = entry->has_value ? entry->value : std::string_view();
    if (key == "running") {
      if (value != "yes" && value != "no") return std::nullopt;
      s.running = value == "yes";
    } else if (key == "buzzer") {
      if (value != "sounding" && value != "silent") return std::nullopt;
      s.buzzer_sounding = value == "sounding";
    } else if (key == "fan_mode") {
      const auto v = Number(value, kFanCool, kFanLowPower);
      if (!v) return std::nullopt;
      s.fan_mode = static_cast<int>(*v);
    } else if (key == "setting_changes") {
      const auto v = Number(value, 0, INT_MAX);
      if (!v) return std::nullopt;
      s.setting_changes = static_cast<int>(*v);
    } else if (key == "setting_changed_at") {
      const auto v = Number(value, 0, LLONG_MAX);
      if (!v) return std::nullopt;
      s.setting_changed_at = *v;
    } else if (key == "setting_seen") {
      s.setting_seen = peer::Text(value, kMaxBuzzerSetting);
    }
  }
  return s;
}

std::optional<DaemonState> ReadState(const std::string& chassis_dir, int board) {
  const std::string path = StateFile(chassis_dir, board);
  // Tells an absent file, which means the default state, apart from one that exists but cannot be
  // reached; any errno other than ENOENT gives nothing.
  if (access(path.c_str(), F_OK) != 0) {
    if (errno == ENOENT) return DaemonState{};
    return std::nullopt;
  }
  std::string text;
  if (!kv::ReadWholeFile(path.c_str(), &text)) return std::nullopt;
  return ParseState(text);
}

bool UpdateState(const std::string& chassis_dir, int board, const std::function<bool(DaemonState&)>& change) {
  const std::string lock_path = StateFile(chassis_dir, board) + ".lock";
  // The lock lives in a separate file, so the state file can be replaced while the lock is held;
  // the lock lasts until the descriptor closes when the function returns.
  const UniqueFd lock(open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock.valid()) return false;
  // flock is retried when a signal interrupts it; any other error gives up.
  while (flock(lock.get(), LOCK_EX) != 0)
    if (errno != EINTR) return false;
  bool changed = false;
  const std::string path = StateFile(chassis_dir, board);
  const int rc =
      kv::RewriteFile(path.c_str(), true, [&](std::string_view old_text, bool existed, std::string* out) {
        std::optional<DaemonState> state =
            existed ? ParseState(old_text) : std::optional<DaemonState>(DaemonState{});
        // A damaged file, or a change that declines, leaves the file as it is; changed stays
        // false, so the caller gets false.
        if (!state || !change(*state)) return kv::Edit::kKeep;
        *out = FormatState(*state);
        changed = true;
        return kv::Edit::kWrite;
      });
  // True only when the rewrite succeeded and a new state was written.
  return rc == 0 && changed;
}

}  // namespace dyo::hwmon
