// Transitional: the event is written to the system log only, and the call
// reports that the event log did not get it.
#include "node/event_log.h"

#include "platform/log.h"

extern "C" int DYOKivoLogSet(unsigned level, unsigned long eventId, const char* text1, const char*,
                             const char*, const char*) {
  DYO_NOTICE("Event 0x%08lX (level %u, %s) not recorded: the event log is not available in this build",
             eventId, level, text1 != nullptr ? text1 : "");
  return -1;
}

extern "C" unsigned long DYOGetEventIDByRoleStatus(int role, unsigned long forActive,
                                                   unsigned long forPassive, unsigned long forOther) {
  if (role == 1) return forActive;
  if (role == 2) return forPassive;
  return forOther;
}
