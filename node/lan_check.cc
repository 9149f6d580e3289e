// The LAN check server and client are not in this build.
#include "node/lan_check.h"

#include "node/not_available.h"
#include "platform/log.h"

extern "C" void DYOSrvToResRemoteLanChk(void) { DYOIdleNotAvailable("The LAN check server"); }

extern "C" int DYOChkRemoteByLan(int /*bootStage*/, void* /*outInfo*/, void* /*outToken*/) {
  DYO_ERR("The LAN check is not available in this build");
  return -1;
}
