#include "tools/switchover.h"

namespace dyo::tools {
namespace {

constexpr uint32_t kSwitchOverCommand = 11;
// A refusal without a handler's reason: the state controller refused the
// lock group before any handler ran.
constexpr char kLockHeld[] = "another role move or a shutdown holds the role-move lock";

}  // namespace

SwitchoverOutcome ClassifySwitchoverReply(int rc, const void* reply, uint32_t size) {
  return ClassifyReply(rc, reply, size, kLockHeld);
}

SwitchoverOutcome RequestSwitchover(const RequestSender& send) {
  DYO_MGR_REQ req{};
  req.commandType = kSwitchOverCommand;
  req.waitResponse = 1;
  req.timeout = kSwitchoverWaitSeconds;
  return SendAndClassify(send, &req, kLockHeld);
}

std::string FormatSwitchover(const SwitchoverOutcome& outcome, bool json) {
  return FormatOutcome("switchover", "the partner takes the active role, this node restarts", outcome, json);
}

}  // namespace dyo::tools
