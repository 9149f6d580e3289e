// The chassis' shared hardware as the chassis tool sets it up and breaks it:
// the enclosures both boards reach, and each board's SAS path to them.
#pragma once

#include <string>
#include <vector>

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

// Adds an enclosure that both boards reach, at the end of their chains; its
// number in `*number`.
bool AddEnclosure(const std::string& dir, int* number, std::string* error);
// Plugs or unplugs enclosure `enc` from board `board` only: an unplugged
// enclosure is not in that board's list, the other board still sees it.
bool SetEnclosurePlugged(const std::string& dir, const std::string& enc, int board, bool plugged,
                         std::string* error);
// Enclosures `first` and `second` change places in board `board`'s chain
// (that board is cabled the other way round); the other board's order stays.
bool SwapEnclosures(const std::string& dir, const std::string& first, const std::string& second, int board,
                    std::string* error);
// One line per enclosure: number, id, per board whether it is plugged and its
// place in that board's chain, EEPROM text. Empty when unreadable.
std::vector<std::string> Enclosures(const std::string& dir);

}  // namespace dyo::sim::chassis
