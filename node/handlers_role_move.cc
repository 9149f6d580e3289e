// Promotion on request (10) and the notice that the partner was promoted after
// a switchover (12).
#include "node/mgr_handlers.h"
#include "node/role_move.h"
#include "platform/log.h"

namespace dyo::move {

// If BecomeActive returns 0, the promotion is done; 1 or -1 falls back to junior mode and waits
// for the outside agent, returning 0 once GoToJunior succeeds; any other code is refused with -1.
int PromoteOnRequest(MoveSystem& sys) {
  DYO_NOTICE("Start to promote");
  const int rc = sys.BecomeActive(0, 0);
  if (rc == 0) return 0;
  if (rc != 1 && rc != -1) {
    DYO_ERR("Error parameter");
    return -1;
  }
  DYO_ERR("Failed to become active, go to junior mode");
  if (sys.GoToJunior() != 0) {
    DYO_ERR("Failed to go to junior");
    return -1;
  }
  sys.WaitForOutsideAgent();
  return 0;
}

}  // namespace dyo::move

int DYOHandleAskRemotePromote(DYO_MSG* msg) {
  (void)msg;
  // The record's content is not used.
  return dyo::move::PromoteOnRequest(dyo::move::NodeMoveSystem());
}

int DYOHandleSwitchOverPromoteSuccess(DYO_MSG* msg) {
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      return DYOSendDirect(msg);
    case DYOPass::kPeer:
      DYO_NOTICE("Receive notification that remote succeeds to promote");
      return 0;
    // A returned record is unexpected and is only logged; it still counts as success.
    case DYOPass::kReturn:
      DYO_ERR("Should not receive response(cmd: %d)", static_cast<int>(msg->commandType));
      return 0;
  }
  return -1;
}
