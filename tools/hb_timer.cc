// The expander heartbeat timer over all enclosures of this board.
#include "tools/hb_timer.h"

#include <charconv>
#include <cinttypes>
#include <cstring>

#include "platform/enclosure.h"
#include "platform/log.h"

namespace dyo::tools {

// from_chars takes no sign or leading space, and ptr != end refuses trailing text, so "60s", "6.5"
// and "0x10" (read as 0) all fail. Overflow reports an error, and an empty string leaves ptr ==
// text.
std::optional<int> ParseHeartbeatTimer(const char* text) {
  if (text == nullptr) return std::nullopt;
  const char* end = text + std::strlen(text);
  int value = 0;
  const auto [ptr, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || ptr != end || ptr == text || value < 1 || value > kMaxHeartbeatTimer)
    return std::nullopt;
  return value;
}

// A failed enclosure does not stop the loop, so every other enclosure still gets the timer. The
// notice is logged only when every one succeeded.
bool SetAllExpanderHeartbeatTimers(int seconds, FILE* err) {
  const auto list = enclosure::List();
  if (!list) {
    std::fprintf(err, "cannot list the enclosures of this board\n");
    DYO_ERR("Failed to list enclosures");
    return false;
  }
  bool ok = true;
  for (const enclosure::Record& e : *list) {
    if (!enclosure::HeartbeatTimerSet(e.unique_id, seconds)) {
      std::fprintf(err, "cannot set the expander heartbeat timer of enclosure %" PRIx64 "\n", e.unique_id);
      DYO_ERR("Failed to set expander hb timer to %d: %" PRIx64, seconds, e.unique_id);
      ok = false;
    }
  }
  if (ok) DYO_NOTICE("Expander hb timer set to %d in %zu enclosures", seconds, list->size());
  return ok;
}

}  // namespace dyo::tools
