/*
 * Changes and reports the simulated enclosures of the shared chassis state: each board's SAS
 * attachment, heartbeat cuts, fan and power faults, temperature and each board's chain order. Most
 * changes go through ChangeState, which runs a lambda under Chassis::Update and turns the lambda's
 * refusal reason into *error. ChangeEnclosure adds the lookup of an enclosure by number or hex id
 * through NamedEnclosure. Enclosures reads the state once and prints two lines per enclosure, and
 * NamedEnclosure accepts the hex ids it prints.
 */
#include "sim/chassis_hardware.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>

#include "platform/chassis/chassis_state.h"

namespace dyo::sim::chassis {
namespace {

constexpr uint64_t kEnclosureId = 0x50014380001a2b3cull;
constexpr char kEnclosureEeprom[] = "KIVO DYO-EXP-12 SN EXP0001";

using dyo::chassis::Enclosure;
using dyo::chassis::State;

bool BoardValid(int board, std::string* error) {
  if (board >= 0 && board < dyo::chassis::kBoards) return true;
  *error = "no board " + std::to_string(board);
  return false;
}

// "ok", or "failed" with the boards that read the part so ("failed(B)").
std::string PartWord(const dyo::chassis::Part& p) {
  // failed_by holds one bit for each board that reads the part as failed; 0 means no board does.
  if (p.failed_by == 0) return "ok";
  if (p.FailedFor(0) && p.FailedFor(1)) return "failed";
  return p.FailedFor(0) ? "failed(A)" : "failed(B)";
}

std::string PartsWord(const std::vector<dyo::chassis::Part>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ",") + PartWord(p);
  // An enclosure with no parts of a kind prints -.
  return out.empty() ? "-" : out;
}

}  // namespace

bool ChangeState(const std::string& dir, const std::function<bool(State&, std::string*)>& change,
                 std::string* error) {
  std::string why;
  const bool ok = dyo::chassis::Chassis(dir).Update([&](State& state) { return change(state, &why); });
  // A refusal without a reason, or a failure of Update itself, gets the generic message.
  if (!ok) *error = why.empty() ? "cannot change the shared hardware state in " + dir : why;
  return ok;
}

// The enclosure of `state` named by `ref`: its number in the list (1-based)
// or its unique id in hex.
Enclosure* NamedEnclosure(State& state, const std::string& ref) {
  const char* end = ref.data() + ref.size();
  size_t number = 0;
  // A reference of up to three characters is first tried as a 1-based decimal number, e.g. "2" for
  // the second enclosure. A number out of range, such as "10" with two enclosures, falls through
  // and is read as a hex id instead.
  if (ref.size() <= 3) {
    const auto [p, ec] = std::from_chars(ref.data(), end, number);
    if (ec == std::errc() && p == end && number >= 1 && number <= state.enclosures.size())
      return &state.enclosures[number - 1];
  }
  uint64_t id = 0;
  const auto [p, ec] = std::from_chars(ref.data(), end, id, 16);
  // Anything else must be a whole hex unique id; trailing characters or an empty reference find
  // nothing.
  return ec == std::errc() && p == end && !ref.empty() ? state.Find(id) : nullptr;
}

// Changes enclosure `enc` (named as NamedEnclosure takes it) under the
// chassis lock.
bool ChangeEnclosure(const std::string& dir, const std::string& enc,
                     const std::function<bool(Enclosure&, std::string*)>& change, std::string* error) {
  return ChangeState(
      dir,
      [&](State& state, std::string* why) {
        Enclosure* e = NamedEnclosure(state, enc);
        if (e == nullptr) {
          *why = "no enclosure " + enc;
          return false;
        }
        return change(*e, why);
      },
      error);
}

bool CreateHardware(const std::string& dir, std::string* error) {
  const dyo::chassis::Chassis shared(dir);
  // Returning false when enclosures already exist leaves the state as it is, so a second call
  // changes nothing.
  const bool ok = shared.Create() && shared.Update([](dyo::chassis::State& state) {
    if (!state.enclosures.empty()) return false;  // nothing to change
    dyo::chassis::Enclosure enc;
    enc.unique_id = kEnclosureId;
    enc.eeprom = kEnclosureEeprom;
    state.enclosures.push_back(enc);
    return true;
  });
  // A false result from Create or Update still counts as success when the state can be read, which
  // is the case for an existing chassis.
  if (!ok && !shared.Read()) {
    *error = "cannot create the shared hardware state in " + dir;
    return false;
  }
  return true;
}

bool SetSasPath(const std::string& dir, int board, bool connected, std::string* error) {
  if (board < 0 || board >= dyo::chassis::kBoards) {
    *error = "no board " + std::to_string(board);
    return false;
  }
  const bool ok = dyo::chassis::Chassis(dir).Update([&](dyo::chassis::State& state) {
    // The path is set for that board on every enclosure at once.
    for (auto& enc : state.enclosures) enc.attached[board] = connected;
    return true;
  });
  if (!ok) *error = "cannot change the shared hardware state in " + dir;
  return ok;
}

bool SasPathConnected(const std::string& dir, int board) {
  const auto state = dyo::chassis::Chassis(dir).Read();
  if (!state || state->enclosures.empty() || board < 0 || board >= dyo::chassis::kBoards) return false;
  // The path counts as connected only when every enclosure is attached to the board; a chassis
  // with no enclosures counts as not connected.
  for (const auto& enc : state->enclosures)
    if (!enc.attached[board]) return false;
  return true;
}

bool SetHeartbeatCut(const std::string& dir, int board, bool cut, std::string* error) {
  // Board -1 selects every board.
  if (board != -1 && !BoardValid(board, error)) return false;
  return ChangeState(
      dir,
      [&](State& state, std::string*) {
        for (int b = 0; b < dyo::chassis::kBoards; ++b)
          if (board == -1 || board == b) state.heartbeat_cut[b] = cut;
        return true;
      },
      error);
}

Enclosure& AddEnclosureTo(State& state) {
  // n is the new enclosure's 1-based number; the id starts n - 1 above the first enclosure's id
  // and moves up past any id already taken.
  const size_t n = state.enclosures.size() + 1;
  uint64_t id = kEnclosureId + n - 1;
  while (state.Find(id) != nullptr) ++id;
  Enclosure enc;
  enc.unique_id = id;
  char eeprom[64];
  // The serial carries n with four digits, e.g. EXP0002 for the second enclosure.
  std::snprintf(eeprom, sizeof eeprom, "KIVO DYO-EXP-12 SN EXP%04zu", n);
  enc.eeprom = eeprom;
  // At the end of a board's chain also when that board's order was changed.
  for (int b = 0; b < dyo::chassis::kBoards; ++b) {
    // last lies past every explicit position and is at least the current count: with positions 1
    // and 0 after two enclosures were swapped, the new one gets 2. When no enclosure has an
    // explicit position, the new one's position is left as it was, which keeps list order.
    int last = static_cast<int>(state.enclosures.size());
    for (const auto& other : state.enclosures) last = std::max(last, other.chain_pos[b] + 1);
    bool reordered = false;
    for (const auto& other : state.enclosures) reordered |= other.chain_pos[b] >= 0;
    if (reordered) enc.chain_pos[b] = last;
  }
  // The returned reference points into the vector and is valid only until the next enclosure is
  // added.
  return state.enclosures.emplace_back(std::move(enc));
}

bool AddEnclosure(const std::string& dir, int* number, std::string* error) {
  return ChangeState(
      dir,
      [&](State& state, std::string*) {
        AddEnclosureTo(state);
        *number = static_cast<int>(state.enclosures.size());
        return true;
      },
      error);
}

bool SetPartFailed(const std::string& dir, const std::string& enc, PartKind kind, int part, int board,
                   bool failed, std::string* error) {
  if (board != -1 && !BoardValid(board, error)) return false;
  const char* what = kind == PartKind::kFan ? "fan" : "power supply";
  return ChangeEnclosure(
      dir, enc,
      [&](Enclosure& e, std::string* why) {
        auto& parts = kind == PartKind::kFan ? e.fans : e.power;
        // Parts are numbered from 1.
        if (part < 1 || static_cast<size_t>(part) > parts.size()) {
          *why = "enclosure " + enc + " has no " + what + " " + std::to_string(part);
          return false;
        }
        // Board -1 sets the bits of all boards; otherwise a single bit is used, e.g. 0b10 for
        // board 1. Healing board 0 on a part failed for both boards then leaves 0b10, which prints
        // as failed(B).
        const unsigned boards = board == -1 ? (1u << dyo::chassis::kBoards) - 1 : 1u << board;
        unsigned& mask = parts[static_cast<size_t>(part) - 1].failed_by;
        mask = failed ? (mask | boards) : (mask & ~boards);
        return true;
      },
      error);
}

bool SetTemperature(const std::string& dir, const std::string& enc, int celsius, std::string* error) {
  return ChangeEnclosure(
      dir, enc,
      [&](Enclosure& e, std::string*) {
        e.temperature = celsius;
        return true;
      },
      error);
}

bool SetEnclosurePlugged(const std::string& dir, const std::string& enc, int board, bool plugged,
                         std::string* error) {
  // Unlike the part and heartbeat calls, this one does not accept board -1.
  if (!BoardValid(board, error)) return false;
  return ChangeEnclosure(
      dir, enc,
      [&](Enclosure& e, std::string*) {
        e.attached[board] = plugged;
        return true;
      },
      error);
}

bool SwapEnclosures(const std::string& dir, const std::string& first, const std::string& second, int board,
                    std::string* error) {
  if (!BoardValid(board, error)) return false;
  return ChangeState(
      dir,
      [&](State& state, std::string* why) {
        Enclosure* x = NamedEnclosure(state, first);
        Enclosure* y = NamedEnclosure(state, second);
        // Naming the same enclosure twice is refused.
        if (x == nullptr || y == nullptr || x == y) {
          *why = "no two enclosures " + first + " and " + second;
          return false;
        }
        // Every enclosure gets its explicit place in this board's chain, then
        // the two exchange theirs.
        for (size_t i = 0; i < state.enclosures.size(); ++i) {
          // Unset positions take their list index, so the swap exchanges indexes: swapping
          // enclosures 1 and 2 of two fresh enclosures gives them positions 1 and 0.
          int& pos = state.enclosures[i].chain_pos[board];
          if (pos < 0) pos = static_cast<int>(i);
        }
        std::swap(x->chain_pos[board], y->chain_pos[board]);
        return true;
      },
      error);
}

std::vector<std::string> Enclosures(const std::string& dir) {
  const auto state = dyo::chassis::Chassis(dir).Read();
  if (!state) return {};
  std::vector<std::string> lines;
  std::vector<const Enclosure*> chains[dyo::chassis::kBoards];
  // ChainOf gives each board's order of the enclosures it reaches; an enclosure missing from that
  // order prints as unplugged.
  for (int b = 0; b < dyo::chassis::kBoards; ++b) chains[b] = dyo::chassis::ChainOf(*state, b);
  for (size_t i = 0; i < state->enclosures.size(); ++i) {
    const Enclosure& e = state->enclosures[i];
    char id[32];
    // Lower-case hex without a prefix, which NamedEnclosure parses back.
    std::snprintf(id, sizeof id, "%llx", static_cast<unsigned long long>(e.unique_id));
    std::string line = std::to_string(i + 1) + " " + id;
    for (int b = 0; b < dyo::chassis::kBoards; ++b) {
      const auto& chain = chains[b];
      const auto at = std::find(chain.begin(), chain.end(), &e);
      // Chain positions are printed starting at 1.
      line += std::string(" ") + (b == 0 ? "A" : "B") + "=" +
              (at == chain.end() ? std::string("unplugged") : std::to_string(at - chain.begin() + 1));
    }
    lines.push_back(line + " " + e.eeprom);
    std::string slots;
    for (int slot = 1; slot <= e.slots; ++slot) {
      // Empty slots print -.
      const dyo::chassis::Disk* d = dyo::chassis::DiskInSlot(*state, e.unique_id, slot);
      slots += (slot == 1 ? "" : ",") + (d != nullptr ? d->name : std::string("-"));
    }
    lines.push_back("  slots=" + slots + " temperature=" + std::to_string(e.temperature) +
                    " fans=" + PartsWord(e.fans) + " power=" + PartsWord(e.power));
  }
  return lines;
}

}  // namespace dyo::sim::chassis
