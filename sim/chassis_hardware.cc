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

// The enclosure of `state` named by `ref`: its number in the list (1-based)
// or its unique id in hex.
Enclosure* Named(State& state, const std::string& ref) {
  const char* end = ref.data() + ref.size();
  size_t number = 0;
  if (ref.size() <= 3) {
    const auto [p, ec] = std::from_chars(ref.data(), end, number);
    if (ec == std::errc() && p == end && number >= 1 && number <= state.enclosures.size())
      return &state.enclosures[number - 1];
  }
  uint64_t id = 0;
  const auto [p, ec] = std::from_chars(ref.data(), end, id, 16);
  return ec == std::errc() && p == end && !ref.empty() ? state.Find(id) : nullptr;
}

bool BoardValid(int board, std::string* error) {
  if (board >= 0 && board < dyo::chassis::kBoards) return true;
  *error = "no board " + std::to_string(board);
  return false;
}

// Runs `change` under the chassis lock; `*error` names what went wrong.
bool Change(const std::string& dir, const std::function<bool(State&, std::string*)>& change,
            std::string* error) {
  std::string why;
  const bool ok = dyo::chassis::Chassis(dir).Update([&](State& state) { return change(state, &why); });
  if (!ok) *error = why.empty() ? "cannot change the shared hardware state in " + dir : why;
  return ok;
}

}  // namespace

bool CreateHardware(const std::string& dir, std::string* error) {
  const dyo::chassis::Chassis shared(dir);
  const bool ok = shared.Create() && shared.Update([](dyo::chassis::State& state) {
    if (!state.enclosures.empty()) return false;  // nothing to change
    dyo::chassis::Enclosure enc;
    enc.unique_id = kEnclosureId;
    enc.eeprom = kEnclosureEeprom;
    state.enclosures.push_back(enc);
    return true;
  });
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
    for (auto& enc : state.enclosures) enc.attached[board] = connected;
    return true;
  });
  if (!ok) *error = "cannot change the shared hardware state in " + dir;
  return ok;
}

bool SasPathConnected(const std::string& dir, int board) {
  const auto state = dyo::chassis::Chassis(dir).Read();
  if (!state || state->enclosures.empty() || board < 0 || board >= dyo::chassis::kBoards) return false;
  for (const auto& enc : state->enclosures)
    if (!enc.attached[board]) return false;
  return true;
}

bool SetHeartbeatCut(const std::string& dir, int board, bool cut, std::string* error) {
  if (board != -1 && !BoardValid(board, error)) return false;
  return Change(
      dir,
      [&](State& state, std::string*) {
        for (int b = 0; b < dyo::chassis::kBoards; ++b)
          if (board == -1 || board == b) state.heartbeat_cut[b] = cut;
        return true;
      },
      error);
}

bool AddEnclosure(const std::string& dir, int* number, std::string* error) {
  return Change(
      dir,
      [&](State& state, std::string*) {
        const size_t n = state.enclosures.size() + 1;
        uint64_t id = kEnclosureId + n - 1;
        while (state.Find(id) != nullptr) ++id;
        Enclosure enc;
        enc.unique_id = id;
        char eeprom[64];
        std::snprintf(eeprom, sizeof eeprom, "KIVO DYO-EXP-12 SN EXP%04zu", n);
        enc.eeprom = eeprom;
        // At the end of a board's chain also when that board's order was changed.
        for (int b = 0; b < dyo::chassis::kBoards; ++b) {
          int last = static_cast<int>(state.enclosures.size());
          for (const auto& other : state.enclosures) last = std::max(last, other.chain_pos[b] + 1);
          bool reordered = false;
          for (const auto& other : state.enclosures) reordered |= other.chain_pos[b] >= 0;
          if (reordered) enc.chain_pos[b] = last;
        }
        state.enclosures.push_back(enc);
        *number = static_cast<int>(n);
        return true;
      },
      error);
}

bool SetEnclosurePlugged(const std::string& dir, const std::string& enc, int board, bool plugged,
                         std::string* error) {
  if (!BoardValid(board, error)) return false;
  return Change(
      dir,
      [&](State& state, std::string* why) {
        Enclosure* e = Named(state, enc);
        if (e == nullptr) {
          *why = "no enclosure " + enc;
          return false;
        }
        e->attached[board] = plugged;
        return true;
      },
      error);
}

bool SwapEnclosures(const std::string& dir, const std::string& first, const std::string& second, int board,
                    std::string* error) {
  if (!BoardValid(board, error)) return false;
  return Change(
      dir,
      [&](State& state, std::string* why) {
        Enclosure* x = Named(state, first);
        Enclosure* y = Named(state, second);
        if (x == nullptr || y == nullptr || x == y) {
          *why = "no two enclosures " + first + " and " + second;
          return false;
        }
        // Every enclosure gets its explicit place in this board's chain, then
        // the two exchange theirs.
        for (size_t i = 0; i < state.enclosures.size(); ++i) {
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
  for (int b = 0; b < dyo::chassis::kBoards; ++b) chains[b] = dyo::chassis::ChainOf(*state, b);
  for (size_t i = 0; i < state->enclosures.size(); ++i) {
    const Enclosure& e = state->enclosures[i];
    char id[32];
    std::snprintf(id, sizeof id, "%llx", static_cast<unsigned long long>(e.unique_id));
    std::string line = std::to_string(i + 1) + " " + id;
    for (int b = 0; b < dyo::chassis::kBoards; ++b) {
      const auto& chain = chains[b];
      const auto at = std::find(chain.begin(), chain.end(), &e);
      line += std::string(" ") + (b == 0 ? "A" : "B") + "=" +
              (at == chain.end() ? std::string("unplugged") : std::to_string(at - chain.begin() + 1));
    }
    lines.push_back(line + " " + e.eeprom);
  }
  return lines;
}

}  // namespace dyo::sim::chassis
