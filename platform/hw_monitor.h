// The hardware monitor daemon seam: the node's own view of its fans and
// power supplies (over every enclosure this board reaches). This
// implementation reads the simulated chassis named by DYO_CHASSIS_DIR for the
// board DYO_BOARD_LOCATION; the daemon does not answer (not ready, -1)
// without those settings, when the chassis cannot be read or while the
// board's daemon is stopped (platform/hwmon_state.h).
#pragma once

namespace dyo::hwmon {

enum class Component { kFan, kPower };

// True when the daemon answers.
bool Ready();

// 0 when every part of `component` is healthy, 1 when one has failed, -1 when
// the daemon cannot answer.
int ComponentFailed(Component component);

}  // namespace dyo::hwmon
