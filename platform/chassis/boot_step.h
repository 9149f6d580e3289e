// The operating system's boot step, as the board reports it to the manager
// (which waits for the finished boot before it starts the service monitor).
// On the appliance the boot scripts advance it; in the simulated chassis the
// node agent plays those scripts and records the step in the node's run-time
// directory, which is empty at every power-on and which a manager running on
// md0 shares with the node.
#pragma once

namespace dyo::chassis {

inline constexpr int kBootStepRunning = 1;  // the boot scripts are running
inline constexpr int kBootStepDone = 4;     // the system's boot has finished

// The recorded step (0 to 9), or -1 when none is recorded or it is unreadable.
int BootStep();
// Records `step` (0 to 9) for this node (through DYO_ROOT). False on failure.
bool SetBootStep(int step);

}  // namespace dyo::chassis
