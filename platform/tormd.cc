// The hardware monitor daemon's calls over the board's daemon state.
#include "platform/tormd.h"

#include <ctime>
#include <string>

#include "core/kivo_info.h"
#include "platform/chassis/chassis_state.h"
#include "platform/hwmon_state.h"
#include "platform/log.h"

namespace {

using dyo::hwmon::DaemonState;

// Applies `change` to this board's daemon while it runs; -1 without a
// chassis, while the daemon is stopped, or when `change` refuses.
template <typename Change>
int WhileRunning(const char* call, Change change) {
  // ThisBoard is empty when no board is configured, so every call then fails before any state is
  // touched.
  const auto board = dyo::chassis::ThisBoard();
  if (!board) {
    KLIB_LOG(LOG_ERR, "%s: no hardware monitor daemon on this board", call);
    return -1;
  }
  // Set inside the callback so that a stopped daemon can be logged after UpdateState returns; a
  // refusal by `change` is not logged here.
  bool stopped = false;
  const bool done = dyo::hwmon::UpdateState(board->chassis.dir(), board->location, [&](DaemonState& s) {
    // The false result makes the call report -1, and the stopped-daemon test shows the stored
    // state is then kept as it was.
    if (!s.running) {
      stopped = true;
      return false;
    }
    return change(s);
  });
  if (stopped) KLIB_LOG(LOG_ERR, "%s: the hardware monitor daemon is not running", call);
  // Any false result from UpdateState, whatever its cause, becomes -1.
  return done ? 0 : -1;
}

}  // namespace

extern "C" int KLIBTormdNotify(int code) {
  // Only the buzzer-off notice is known; any other code, such as 41 or 43, fails before the board
  // is looked up.
  if (code != KIVO_TORMD_NOTIFY_BUZZER_OFF) {
    KLIB_LOG(LOG_ERR, "Unknown tormd notice %d", code);
    return -1;
  }
  return WhileRunning("KLIBTormdNotify", [](DaemonState& s) {
    s.buzzer_sounding = false;
    return true;
  });
}

extern "C" int KIVOTormdConnectorClient(const KIVO_TORMD_MSG* message, int flags) {
  // A null message or any nonzero flags is refused without a log line.
  if (message == nullptr || flags != 0) return -1;
  // Every leading field must match exactly, with valueSize equal to the size of the signal field;
  // the reserved bytes and the body are not checked.
  if (message->type != KIVO_TORMD_MSG_SIGNAL || message->zero != 0 ||
      message->valueSize != static_cast<int32_t>(sizeof message->signal) ||
      message->signal != KIVO_TORMD_SIG_BEEP_OFF_CONFIG_CHANGE) {
    KLIB_LOG(LOG_ERR, "tormd connector: refused message type 0x%x, value size %d, signal 0x%x", message->type,
             message->valueSize, message->signal);
    return -1;
  }
  // The daemon reads the setting when told that it changed.
  const std::string setting = dyo::info::BuzzerSetting().value_or("");
  // The setting is read before the update and stored as setting_seen, with a missing value stored
  // as an empty string.
  return WhileRunning("KIVOTormdConnectorClient", [&](DaemonState& s) {
    ++s.setting_changes;
    // Wall-clock seconds of the notice, kept next to the running count of changes.
    s.setting_changed_at = static_cast<long long>(std::time(nullptr));
    s.setting_seen = setting;
    return true;
  });
}

extern "C" int KIVOFanAdjustDualModeSet(int mode) {
  // The range is inclusive from kFanCool to kFanLowPower, so with the header's 0 to 2 numbering,
  // -1 and 3 are refused.
  if (mode < dyo::hwmon::kFanCool || mode > dyo::hwmon::kFanLowPower) {
    KLIB_LOG(LOG_ERR, "KIVOFanAdjustDualModeSet: bad fan mode %d", mode);
    return -1;
  }
  return WhileRunning("KIVOFanAdjustDualModeSet", [mode](DaemonState& s) {
    s.fan_mode = mode;
    return true;
  });
}
