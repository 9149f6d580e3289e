// The chassis' shared hardware as the chassis tool sets it up and breaks it:
// the enclosures both boards reach, and each board's SAS path to them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/chassis/chassis_state.h"

namespace dyo::sim::chassis {

// Creates the shared state in `dir` with one enclosure when it has none.
bool CreateHardware(const std::string& dir, std::string* error);
// Connects or cuts board `board`'s SAS path to every enclosure: a cut board
// neither sees the enclosures nor refreshes its expander heartbeat, so the
// partner reads it as lost once the timer runs out.
bool SetSasPath(const std::string& dir, int board, bool connected, std::string* error);
// Whether board `board` reaches the enclosures; false also when unknown.
bool SasPathConnected(const std::string& dir, int board);
// Cuts or heals only the expander heartbeat of board `board` (-1: both):
// its refreshes no longer reach the partner, which reads it as lost once
// the timer runs out; every disk stays visible to both boards.
bool SetHeartbeatCut(const std::string& dir, int board, bool cut, std::string* error);

// Enclosure faults. An enclosure is named by its number in the chassis list
// (1, 2, ... as Enclosures() prints them) or by its unique id in hex.

// Runs `change` on the state of `dir` under the chassis lock; it writes the
// state back when `change` returns true. False with `*error` set (by
// `change`, or naming the chassis that could not be changed).
bool ChangeState(const std::string& dir,
                 const std::function<bool(dyo::chassis::State&, std::string*)>& change, std::string* error);

// The enclosure of `state` named by `ref`; nullptr when none is.
dyo::chassis::Enclosure* NamedEnclosure(dyo::chassis::State& state, const std::string& ref);

// Adds an enclosure that both boards reach, at the end of their chains; its
// number in `*number`.
bool AddEnclosure(const std::string& dir, int* number, std::string* error);
// The same inside an update of `state`: the new enclosure.
dyo::chassis::Enclosure& AddEnclosureTo(dyo::chassis::State& state);

// Fan or power supply `part` (1-based) of enclosure `enc` fails (`failed`)
// or is mended as board `board` reads it; -1: both boards.
enum class PartKind { kFan, kPower };
bool SetPartFailed(const std::string& dir, const std::string& enc, PartKind kind, int part, int board,
                   bool failed, std::string* error);
// The enclosure's temperature, as both boards read it.
bool SetTemperature(const std::string& dir, const std::string& enc, int celsius, std::string* error);
// Plugs or unplugs enclosure `enc` from board `board` only: an unplugged
// enclosure is not in that board's list, the other board still sees it.
bool SetEnclosurePlugged(const std::string& dir, const std::string& enc, int board, bool plugged,
                         std::string* error);
// Enclosures `first` and `second` change places in board `board`'s chain
// (that board is cabled the other way round); the other board's order stays.
bool SwapEnclosures(const std::string& dir, const std::string& first, const std::string& second, int board,
                    std::string* error);
// Two lines per enclosure: number, id, per board whether it is plugged and
// its place in that board's chain, EEPROM text; then, indented, its slots
// with the disks in them, temperature, and each fan and power supply ("ok",
// or "failed" with the boards that read it so). Empty when unreadable.
std::vector<std::string> Enclosures(const std::string& dir);

}  // namespace dyo::sim::chassis
