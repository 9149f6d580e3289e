// The chassis' shared hardware as the chassis tool sets it up and breaks it:
// the enclosures both boards reach, and each board's SAS path to them.
#pragma once

#include <string>

namespace dyo::sim::chassis {

// Creates the shared state in `dir` with one enclosure when it has none.
bool CreateHardware(const std::string& dir, std::string* error);
// Connects or cuts board `board`'s SAS path to every enclosure: a cut board
// neither sees the enclosures nor refreshes its expander heartbeat, so the
// partner reads it as lost once the timer runs out.
bool SetSasPath(const std::string& dir, int board, bool connected, std::string* error);
// Whether board `board` reaches the enclosures; false also when unknown.
bool SasPathConnected(const std::string& dir, int board);

}  // namespace dyo::sim::chassis
