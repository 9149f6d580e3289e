// The boot procedure is not in this build: a normal start cannot find its
// role, so it fails clearly instead of guessing one.
#include "daemon/boot_procedure.h"

#include "platform/log.h"

int DYOBootProcedure(FILE** /*bootLock*/) {
  DYO_ERR("The boot procedure is not available in this build; the node's role cannot be decided");
  return -1;
}

int BecomePassive(int /*wake*/) {
  DYO_ERR("Becoming passive is not available in this build");
  return -1;
}
