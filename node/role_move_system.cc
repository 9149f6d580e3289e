// The role moves' outside steps on the node: the core library's requests, the
// role transitions, the passive page and the detached demote.
#include <unistd.h>

#include "core/core_queries.h"
#include "daemon/lib/process.h"
#include "daemon/lib/runtime_status.h"
#include "node/heartbeat.h"
#include "node/role_move.h"
#include "node/role_transition.h"
#include "platform/clock.h"
#include "platform/timings.h"

namespace dyo::move {
namespace {

// Each override forwards to exactly one call of the node's libraries. The move logic therefore
// reaches every effect beyond this node's files through this object alone, and a test can replace
// the whole object.
class NodeMoves final : public MoveSystem {
 public:
  int CheckHealthyStatus(uint32_t* word) override { return DYOCheckHealthyStatus(word); }
  int CheckHaltBlocking(DYO_HALT_CHECK* record) override {
    // Both the origin and the partner flags are passed, so one query fills both halves of the
    // record that DoSwitchover reads for its reason.
    return KIVODYOCheckHaltOpt(DYO_HALT_ORIGIN | DYO_HALT_PARTNER, record, 1);
  }
  int SetRemoteOperation(int op) override { return DYOSetRemoteRuntimeStatus(op); }
  int ReloadLocal() override { return DYOReloadRuntimeStatus(); }
  int ReloadRemote() override { return DYOReloadRemoteRuntimeStatus(); }
  pid_t ForkDetached() override { return DYOProcForkDetached("demote"); }
  // _exit ends the detached child without running atexit handlers and without flushing the stdio
  // buffers it inherited from the parent.
  void ExitChild(int status) override { _exit(status); }
  void DemoteDelay() override { SleepFor(timing::kDemoteDelay); }
  int Demote() override { return DYODemote(); }
  int BecomeActive(int wakePartner, int markTakeOver) override {
    return DYOBecomeActive(wakePartner, markTakeOver);
  }
  int GoToJunior() override { return DYOGoToJunior(); }
  void WaitForOutsideAgent() override { SleepFor(timing::kOutsideAgentWait); }
  int DisablePassiveUI() override { return DYODisableCheckStageUIAndWait(); }
  int EnablePassiveUI() override { return DYOEnableCheckStageUI(); }
  int RemoteExpanderHeartbeat() override { return DYOGetRemoteExpanderHB(); }
};

}  // namespace

// The object is a function-local static: it is built on the first call, its construction is
// thread-safe under C++11, and every caller shares it for the life of the process.
MoveSystem& NodeMoveSystem() {
  static NodeMoves moves;
  return moves;
}

}  // namespace dyo::move
