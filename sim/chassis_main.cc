// `chassis`: the command line of the simulated chassis (sim/chassis_cli.h).
#include "sim/chassis_cli.h"

int main(int argc, char** argv) { return dyo::sim::chassis::ChassisMain(argc, argv); }
