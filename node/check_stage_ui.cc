// The check-stage web page of a node that is not active. The task that
// switches the page is not in this build: requests to it fail and say so.
#include "node/role_transition.h"
#include "platform/log.h"

extern "C" int DYOEnableCheckStageUI(void) {
  DYO_ERR("Switching on the check-stage web page is not available in this build");
  return -1;
}

extern "C" int DYODisableCheckStageUIAndWait(void) {
  DYO_ERR("Switching off the check-stage web page is not available in this build");
  return -1;
}
