#include "sim/chassis_hardware.h"

#include "platform/chassis/chassis_state.h"

namespace dyo::sim::chassis {
namespace {

constexpr uint64_t kEnclosureId = 0x50014380001a2b3cull;
constexpr char kEnclosureEeprom[] = "KIVO DYO-EXP-12 rev 3 serial EXP0001";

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

}  // namespace dyo::sim::chassis
