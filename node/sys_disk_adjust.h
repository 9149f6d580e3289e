// The system-disk adjustment of the active node (command 29): requests set
// the "should_adjusting_system_raid" flag; one adjustment at a time runs
// under the system-disk lock once every enclosure reports its id, and a
// request that arrives while it runs is served by one more pass.
#pragma once

#include <functional>
#include <string>

namespace dyo::sysdisk {

struct Steps {
  // True once every enclosure reached over a valid link reports its id.
  std::function<bool()> enclosures_ready;
  // The storage library's selection of the system disks.
  std::function<bool(std::string* error)> adjust;
};

// The steps through the enclosure and system-disk seams.
Steps PlatformSteps();

// Raises the flag and adjusts until no request is left. 0 or -1; the
// system-disk lock is never left held.
int AdjustUntilDone(const Steps& steps);

// Every enclosure this board reaches over a valid link reports a non-zero id
// (and there are no more than the chain table holds).
bool AllEnclosuresReady();

}  // namespace dyo::sysdisk
