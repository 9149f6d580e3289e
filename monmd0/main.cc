// kivodyomonmd0: restarts the node when its system array has lost every member.
#include "monmd0/monitor.h"

int main(int argc, char** argv) {
  return dyo::monmd0::RunMonitor(argc, argv, dyo::monmd0::ProductionHooks());
}
