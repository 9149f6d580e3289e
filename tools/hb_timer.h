// Setting this board's expander heartbeat timer in every enclosure it
// reaches (the firmware upgrade lengthens it while the board goes quiet).
#pragma once

#include <cstdio>
#include <optional>

namespace dyo::tools {

// The longest timer accepted, in seconds: one hour. The upgrade asks for ten
// minutes; anything longer would leave a dead partner unnoticed for too long.
inline constexpr int kMaxHeartbeatTimer = 3600;

// `text` as a timer: a decimal number from 1 to kMaxHeartbeatTimer with
// nothing else around it; nothing otherwise.
std::optional<int> ParseHeartbeatTimer(const char* text);

// Sets the timer in every enclosure this board reaches, going on past a
// failed one. Failures are reported on `err`. True when the enclosures could
// be listed and every one took the timer.
bool SetAllExpanderHeartbeatTimers(int seconds, FILE* err);

}  // namespace dyo::tools
