// The storage spaces over the simulated chassis: the spaces on the arrays
// this board runs, their state from those arrays' status on this board.
#include "platform/volumes.h"

#include "platform/chassis/array_status.h"
#include "platform/chassis/chassis_state.h"

namespace dyo::volumes {
namespace {

// Space types are copied straight from the chassis into Volume::type, so both numberings must
// agree.
static_assert(kTypeVolume == chassis::kSpaceVolume && kTypeFlashCache == chassis::kSpaceFlashCache);

// The state bits of `space` on `board`.
uint32_t StateOf(const chassis::State& state, const chassis::Space& space, int board) {
  // SpaceOn gives the space as this board sees it, so a space can be crashed here while the
  // partner still runs it.
  const chassis::SpaceView v = chassis::SpaceOn(state, space, board);
  const bool cache = space.type == chassis::kSpaceFlashCache;
  uint32_t bits = 0;
  if (v.degraded) bits |= kDegraded;
  // A flash cache reports its crash with the cache bits and a volume with the volume bits; for
  // example, a crashed cache with lost_path_only set gets kCacheCrashed | kCacheByLostPath, which
  // is 0x28.
  if (v.crashed) bits |= cache ? uint32_t{kCacheCrashed} : uint32_t{kCrashed};
  if (v.crashed && v.lost_path_only)
    bits |= cache ? uint32_t{kCacheByLostPath} : uint32_t{kCrashedByLostPath};
  return bits;
}

}  // namespace

std::optional<std::vector<Volume>> List() {
  const auto board = chassis::ThisBoard();
  // A missing board or an unreadable chassis gives nullopt, which is distinct from an empty list
  // of spaces.
  if (!board) return std::nullopt;
  const auto state = board->chassis.Read();
  if (!state) return std::nullopt;
  std::vector<Volume> out;
  for (const chassis::Space& space : state->spaces) {
    // A space is listed only when this board assembled at least one of its arrays; names with no
    // matching array are ignored.
    const bool runs_here =
        std::any_of(space.arrays.begin(), space.arrays.end(), [&](const std::string& name) {
          const chassis::Array* a = state->FindArray(name);
          return a != nullptr && a->assembled_by == board->location;
        });
    if (!runs_here) continue;
    Volume v;
    v.name = space.name;
    v.type = space.type;
    v.state = StateOf(*state, space, board->location);
    // Unknown array names are skipped here too, so array_uuids can be shorter than space.arrays.
    for (const std::string& name : space.arrays)
      if (const chassis::Array* a = state->FindArray(name); a != nullptr) v.array_uuids.push_back(a->uuid);
    out.push_back(std::move(v));
  }
  return out;
}

uint32_t JoinStates(const std::vector<Volume>& volumes) {
  uint32_t joined = 0;
  bool all_crashes_lost_path = true;
  bool all_cache_crashes_lost_path = true;
  for (const Volume& v : volumes) {
    joined |= v.state;
    // A crashed volume without its lost-path bit means at least one crash is for good.
    if ((v.state & kCrashed) && !(v.state & kCrashedByLostPath)) all_crashes_lost_path = false;
    if ((v.state & kCacheCrashed) && !(v.state & kCacheByLostPath)) all_cache_crashes_lost_path = false;
  }
  // For example, volumes 0x5 and 0x1 join to 0x5, but the second crash lacks kCrashedByLostPath,
  // so 0x4 is cleared and the result is 0x1. A lost-path bit with no crash bit beside it is
  // cleared as well.
  if (!(joined & kCrashed) || !all_crashes_lost_path) joined &= ~static_cast<uint32_t>(kCrashedByLostPath);
  if (!(joined & kCacheCrashed) || !all_cache_crashes_lost_path)
    joined &= ~static_cast<uint32_t>(kCacheByLostPath);
  return joined;
}

}  // namespace dyo::volumes
