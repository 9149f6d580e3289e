// The daemon version servers and check are not in this build: the servers
// stay idle and the check reports that it could not be done.
#include "node/version_check.h"

#include "node/not_available.h"
#include "platform/log.h"

extern "C" void DYOSrvToResRemoteDaemonVersionChk(void) { DYOIdleNotAvailable("The daemon version server"); }
extern "C" void DYOSrvToResRemoteDaemonVersionChk_v1(void) {
  DYOIdleNotAvailable("The daemon version server (v1)");
}
extern "C" void DYOBootSrvToSendDaemonToRemote(void) { DYOIdleNotAvailable("The daemon transfer server"); }

extern "C" int DYOChkRemoteDaemonVersion(void) {
  DYO_ERR("The daemon version check is not available in this build");
  return -1;
}
