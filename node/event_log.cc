// The administrator's event log is not in this build: an event is written to
// the system log only, and the call reports that the event log did not get it.
#include "node/event_log.h"

#include "platform/log.h"

extern "C" int DYOKivoLogSet(int level, unsigned int eventId, const char* arg) {
  DYO_NOTICE("Event 0x%08X (level %d, %s) not recorded: the event log is not available in this build",
             eventId, level, arg != nullptr ? arg : "");
  return -1;
}
