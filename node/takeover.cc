// TakeOver (3), on the passive node: its partner is gone, so it makes itself
// active, unless the pair's health forbids it or the partner shows up again
// on either channel right before the disks are reserved.
#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/healthy_bits.h"
#include "core/kv_file.h"
#include "core/status_queries.h"
#include "daemon/lib/runtime_status.h"
#include "node/mgr_handlers.h"
#include "node/role_move.h"
#include "node/role_transition.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace dyo::move {
namespace {

constexpr char kFailToPromote[] = "title_fail_to_promote";

// The passive page's reason for a takeover refused under `word`.
const char* RefusalDescription(uint32_t word) {
  if ((word & healthy::kPassiveIfFailed) != 0) return kDesNetError;
  if ((word & healthy::kPassiveServiceFailed) != 0) return kDesServiceError;
  if ((word & healthy::kMemoryDiffers) != 0) return kDesMemoryError;
  if ((word & healthy::kUnreadable) != 0) return kDesTryAgain;
  return kUnknownError;
}

void Say(const char* text) {
  DYOConsoleOutput(text);
  DYO_NOTICE("%s", text);
}

// A takeover that could not be made: the passive page shows why. -1.
int Fail(MoveSystem& sys, const char* description, bool operation_set) {
  if (operation_set && sys.ReloadLocal() != 0) DYO_ERR("Failed to reload runtime status");
  DYOSetPassiveUIMessage(kFailToPromote, description);
  Say("Enable passive UI due to passive cannot promote while failover");
  if (sys.EnablePassiveUI() < 0) DYO_ERR("Failed to run passive UI");
  return -1;
}

// The partner on both channels, read now. 1 seen on either, 0 seen on
// neither, -1 the expander heartbeat could not be read.
int PartnerSeenNow(MoveSystem& sys) {
  const int by_expander = sys.RemoteExpanderHeartbeat();
  const int by_net = DYOIsRemoteAliveByNet();
  if (by_expander < 0) {
    DYO_ERR("Failed to check if remote is alive by expander heartbeat");
    return -1;
  }
  if (by_expander == 0 && by_net == 0) return 0;
  DYO_NOTICE("The partner is seen again (expander heartbeat %d, network %d): stop the take over", by_expander,
             by_net);
  return 1;
}

}  // namespace

int TakeOver(MoveSystem& sys, const DYO_MSG* msg) {
  const int role = DYOGetLocalRole();
  if (msg == nullptr) {
    DYO_ERR("Error parameter");
    return role == DYO_ROLE_PASSIVE ? Fail(sys, kUnknownError, false) : -1;
  }
  if (role != DYO_ROLE_PASSIVE) {
    DYO_ERR("Get take over command when I am: %d", role);
    return -1;
  }
  // The move of the partner (switchover, failover) is no reason to wait:
  // only a takeover already running here is.
  const int op = DYOGetOriginalRuntimeStatus() & DYO_RUNTIME_OP_MASK;
  if (op == DYO_OP_TAKEOVER) {
    DYO_ERR("A take over is already running");
    return -1;
  }
  uint32_t word = 0;
  if (sys.CheckHealthyStatus(&word) != 0) {
    DYO_ERR("Failed to get healthy status");
    return Fail(sys, kUnknownError, false);
  }
  if ((word & healthy::kUnreadable) != 0)
    DYO_NOTICE("Has read failed no read healthy status: %X (LOG ONLY)", word);
  if ((word & kTakeoverMask) != 0) {
    DYO_ERR("There are some reason can not failover, healthy status: %X", word);
    return Fail(sys, RefusalDescription(word), false);
  }
  if (DYOSetRuntimeStatus(DYO_OP_TAKEOVER) != 0) {
    DYO_ERR("Failed to set ha runtime status");
    return Fail(sys, kUnknownError, false);
  }
  const int disabled = sys.DisablePassiveUI();
  if (disabled < 0) DYO_ERR("Failed to disable passive UI");
  if (disabled == 1) Say("Disable passive UI due to takeover are started");

  // The decision rests on what the channels say now, not on the record that
  // asked for it: a partner that came back keeps the role.
  const int seen = PartnerSeenNow(sys);
  if (seen < 0) return Fail(sys, kDesTryAgain, true);
  if (seen > 0) {
    if (sys.ReloadLocal() != 0) DYO_ERR("Failed to reload runtime status");
    if (disabled == 1 && sys.EnablePassiveUI() < 0) DYO_ERR("Failed to run passive UI");
    return -1;
  }

  DYO_NOTICE("Start to take over");
  // Completing the partner's switchover or failover, this node marks no
  // takeover on md0: its start as active would report it as the takeover of
  // a failed active node.
  const bool completes_partner_move = op == DYO_OP_SWITCHOVER || op == DYO_OP_FAILOVER;
  const int rc = sys.BecomeActive(0, completes_partner_move ? 0 : 1);
  if (rc == 1 || rc == -1) {
    DYO_ERR("Failed to become active, go to junior mode");
    if (sys.GoToJunior() != 0) {
      DYO_ERR("Failed to go to junior");
      return Fail(sys, kUnknownError, true);
    }
    sys.WaitForOutsideAgent();
  } else if (rc != 0) {
    DYO_ERR("Error parameter");
    return Fail(sys, kUnknownError, true);
  }
  if (sys.ReloadLocal() != 0) {
    DYO_ERR("Check current status");
    return Fail(sys, kUnknownError, false);
  }
  return 0;
}

}  // namespace dyo::move

int DYOHandleTakeOver(DYO_MSG* msg) { return dyo::move::TakeOver(dyo::move::NodeMoveSystem(), msg); }
