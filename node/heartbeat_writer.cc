// The expander heartbeat writer. The enclosure library that writes the
// heartbeat is not in this build: the process writes nothing, so the partner
// never sees this node alive through it.
#include "node/heartbeat.h"
#include "node/not_available.h"

extern "C" void DYOSetExpanderHeartbeat(void) { DYOIdleNotAvailable("The expander heartbeat writer"); }
