// The data volumes over the simulated chassis.
#include "platform/volumes.h"

#include "platform/chassis/chassis_state.h"

namespace dyo::volumes {

std::optional<std::vector<Volume>> List() {
  const auto board = chassis::ThisBoard();
  if (!board || !board->chassis.Read()) return std::nullopt;
  return std::vector<Volume>{};
}

uint32_t JoinStates(const std::vector<Volume>& volumes) {
  uint32_t joined = 0;
  bool all_crashes_lost_path = true;
  bool all_cache_crashes_lost_path = true;
  for (const Volume& v : volumes) {
    joined |= v.state;
    if ((v.state & kCrashed) && !(v.state & kCrashedByLostPath)) all_crashes_lost_path = false;
    if ((v.state & kCacheCrashed) && !(v.state & kCacheByLostPath)) all_cache_crashes_lost_path = false;
  }
  if (!(joined & kCrashed) || !all_crashes_lost_path) joined &= ~static_cast<uint32_t>(kCrashedByLostPath);
  if (!(joined & kCacheCrashed) || !all_cache_crashes_lost_path)
    joined &= ~static_cast<uint32_t>(kCacheByLostPath);
  return joined;
}

}  // namespace dyo::volumes
