// Enclosure operations over the simulated chassis (platform/chassis/).
#include "platform/enclosure.h"

#include <functional>

#include "platform/chassis/board_view.h"
#include "platform/chassis/chassis_state.h"

namespace dyo::enclosure {
namespace {

using chassis::Chassis;
using chassis::Enclosure;
using chassis::State;

using chassis::ThisBoard;

// Keeps the header's array sizes equal to the chassis limits, so ReadParts fills exactly the
// arrays callers pass.
static_assert(kMaxFans == chassis::kMaxFans && kMaxPowerSupplies == chassis::kMaxPowerSupplies);

// Runs `read` on this board's view of enclosure `id` (attached only), with
// the whole chassis state at hand.
bool InspectIn(uint64_t id, const std::function<bool(const State&, const Enclosure&, int)>& read) {
  auto board = ThisBoard();
  if (!board) return false;
  // A missing board identity or an unreadable chassis state fails the call before any enclosure is
  // looked at.
  auto state = board->chassis.Read();
  if (!state) return false;
  const Enclosure* e = state->Find(id);
  // An enclosure that exists but is not attached at this board's location is refused exactly like
  // an unknown id.
  if (e == nullptr || !e->attached[board->location]) return false;
  return read(*state, *e, board->location);
}

// The same lookup as InspectIn, for readers that need only the enclosure and the location.
bool Inspect(uint64_t id, const std::function<bool(const Enclosure&, int)>& read) {
  return InspectIn(id, [&](const State&, const Enclosure& e, int location) { return read(e, location); });
}

// The part statuses of `parts` as board `location` reads them.
template <size_t N>
void ReadParts(const std::vector<chassis::Part>& parts, int location, int (&status)[N]) {
  // Each entry past the enclosure's part count reads as absent. With 3 fans and N = 8, entries 3
  // to 7 are kSensorAbsent. Failure is judged per board location through FailedFor.
  for (size_t i = 0; i < N; ++i)
    status[i] = i >= parts.size()              ? kSensorAbsent
                : parts[i].FailedFor(location) ? kSensorFailed
                                               : kSensorNormal;
}

Record RecordOf(const State& state, const Enclosure& e, int location) {
  // The id field is the enclosure's number in this board's chain, as computed by ChainNumber.
  return {e.unique_id, e.link_state[location], chassis::ChainNumber(state, location, e.unique_id)};
}

// Changes enclosure `id` under the chassis lock (attached only).
bool Change(uint64_t id, const std::function<void(State&, Enclosure&, int)>& change) {
  auto board = ThisBoard();
  if (!board) return false;
  const int location = board->location;
  // The lambda runs inside Update with the chassis state to modify. It returns false, changing
  // nothing, for an unknown or unattached enclosure, and Change returns Update's result.
  return board->chassis.Update([&](State& state) {
    Enclosure* e = state.Find(id);
    if (e == nullptr || !e->attached[location]) return false;
    change(state, *e, location);
    return true;
  });
}

}  // namespace

std::optional<std::vector<Record>> List() {
  auto board = ThisBoard();
  if (!board) return std::nullopt;
  auto state = board->chassis.Read();
  if (!state) return std::nullopt;
  std::vector<Record> list;
  // ChainOf yields this location's enclosures in chain order. An empty chain gives an empty list,
  // not nothing.
  for (const Enclosure* e : chassis::ChainOf(*state, board->location))
    list.push_back(RecordOf(*state, *e, board->location));
  return list;
}

bool Get(uint64_t unique_id, Record* out) {
  return InspectIn(unique_id, [&](const State& state, const Enclosure& e, int location) {
    *out = RecordOf(state, e, location);
    return true;
  });
}

bool Slots(uint64_t unique_id, std::vector<std::string>* disks) {
  return InspectIn(unique_id, [&](const State& state, const Enclosure& e, int location) {
    // Every slot starts as "" so empty slots and unseen disks stay empty. Slot s lands at index s
    // - 1, so slot 1 is entry 0.
    disks->assign(static_cast<size_t>(e.slots), "");
    for (int slot = 1; slot <= e.slots; ++slot) {
      const chassis::Disk* d = chassis::DiskInSlot(state, e.unique_id, slot);
      // A disk in the slot is named only when Sees reports that this board sees it.
      if (d != nullptr && chassis::Sees(state, *d, location)) (*disks)[slot - 1] = d->name;
    }
    return true;
  });
}

bool FanStatus(uint64_t unique_id, int (&status)[kMaxFans]) {
  return Inspect(unique_id, [&](const Enclosure& e, int location) {
    ReadParts(e.fans, location, status);
    return true;
  });
}

bool PowerStatus(uint64_t unique_id, int (&status)[kMaxPowerSupplies]) {
  return Inspect(unique_id, [&](const Enclosure& e, int location) {
    ReadParts(e.power, location, status);
    return true;
  });
}

bool Temperature(uint64_t unique_id, int* celsius) {
  return Inspect(unique_id, [&](const Enclosure& e, int) {
    *celsius = e.temperature;
    return true;
  });
}

bool EepromStr(uint64_t unique_id, std::string* out) {
  return Inspect(unique_id, [&](const Enclosure& e, int) {
    // An unreadable EEPROM fails the call and leaves *out as it was.
    if (!e.eeprom_readable) return false;
    *out = e.eeprom;
    return true;
  });
}

bool HeartbeatSet(uint64_t unique_id) {
  // The time stamp is taken once, before Change takes the chassis lock.
  const int64_t now = chassis::NowMs();
  // The board cannot tell a cut heartbeat path: its write succeeds.
  return Change(unique_id, [&](State& state, Enclosure& e, int location) {
    chassis::RefreshHeartbeat(state, e, location, now);
  });
}

bool HeartbeatGet(uint64_t unique_id, int* value) {
  return Inspect(unique_id, [&](const Enclosure& e, int location) {
    *value = chassis::HeartbeatFresh(e.heartbeat[1 - location], chassis::NowMs()) ? 1 : 0;
    return true;
  });
}

bool HeartbeatTimerGet(uint64_t unique_id, int* timer) {
  return Inspect(unique_id, [&](const Enclosure& e, int location) {
    *timer = e.heartbeat[location].timer;
    return true;
  });
}

bool HeartbeatTimerSet(uint64_t unique_id, int timer) {
  // Zero and negative timers are refused before the chassis is touched.
  if (timer <= 0) return false;
  return Change(unique_id, [&](State&, Enclosure& e, int location) { e.heartbeat[location].timer = timer; });
}

}  // namespace dyo::enclosure
