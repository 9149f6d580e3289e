// The node agent of a simulated chassis node (see sim/node_agent.h).
#include "sim/node_agent.h"

int main(int argc, char** argv) { return dyo::sim::agent::AgentMain(argc, argv); }
