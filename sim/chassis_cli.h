// The command line of the simulated chassis, `sim/chassis` (see the usage
// text and the README's "Simulated chassis" section).
#pragma once

namespace dyo::sim::chassis {

// The whole program; the exit status.
int ChassisMain(int argc, char** argv);

}  // namespace dyo::sim::chassis
