// Upgrade time-out (command 53): both nodes watch an upgrade of the pair. The
// active node gives the passive one a bounded time to finish; the passive
// node waits for the active one and, when it hangs, restarts, shows the
// reason on its page or takes over, depending on what it still sees of it.
#include <cstdlib>
#include <string>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/flag_file.h"
#include "core/kv_file.h"
#include "core/mgr_client.h"
#include "core/status_queries.h"
#include "daemon/failover_triggers.h"
#include "daemon/lib/runtime_status.h"
#include "daemon/trigger_probes.h"
#include "node/command_table.h"
#include "node/event_log.h"
#include "node/role_transition.h"
#include "node/upgrade_info.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timings.h"

namespace {

using dyo::trig::P;
namespace timing = dyo::timing;

// ActiveWaits polls this marker: while it exists on the active node, the passive node is taken to
// be still upgrading.
constexpr char kUpgradeMarker[] = "/.dyo_upgrade";

constexpr int WaitSeconds() { return static_cast<int>(timing::kUpgradeWait.count()); }

// Polls once a retry interval, up to the upgrade wait, while `busy` holds.
// True when it stopped holding in time.
template <typename Busy>
bool WaitWhile(Busy busy) {
  // The number of looks is the wait divided by the interval: were the wait 60 s and the interval 5
  // s, 12 looks; the last check after the loop catches a change during the final sleep.
  const int looks = static_cast<int>(timing::kUpgradeWait / timing::kRetryInterval);
  for (int i = 0; i < looks; ++i) {
    if (!busy()) return true;
    dyo::SleepFor(timing::kRetryInterval);
  }
  return !busy();
}

// Has no time limit: the calling thread blocks until `ready` holds.
template <typename Ready>
void WaitUntil(Ready ready) {
  while (!ready()) dyo::SleepFor(timing::kRetryInterval);
}

// Shows the passive page with `description` until `recovered`, then hides it.
template <typename Recovered>
void ShowPageUntil(const char* description, const char* enabled, const char* disabled, Recovered recovered) {
  // The page text is set before the page is enabled.
  DYOSetPassiveUIMessage("title_fail_to_upgrade", description);
  DYO_NOTICE("%s", enabled);
  if (DYOEnableCheckStageUI() < 0) DYO_ERR("Failed to run passive UI");
  WaitUntil(recovered);
  DYO_NOTICE("%s", disabled);
  if (DYODisableCheckStageUIAndWait() < 0) DYO_ERR("Failed to disable passive UI");
}

int TakeOver() {
  DYO_NOTICE("Trigger takeover due to remote upgrade timeout");
  DYO_MGR_REQ req{};
  req.commandType = DYOCmdId(DYOCmd::TakeOver);
  req.waitResponse = 1;
  req.timeout = timing::kTakeOverReplyWait.count();
  const int rc = DYOSendReqToMgr(&req);
  std::free(req.dataOut);
  if (rc != DYO_MGR_REQ_OK) {
    DYO_ERR("Failed to send request: %d", rc);
    return -1;
  }
  return 0;
}

// Returns 0 once the marker is gone; on time-out it clears the upgrade information and reloads the
// runtime status, then logs both channels and raises an event.
int ActiveWaits() {
  DYO_NOTICE("Start to wait %d sec(s) for passive upgrading", WaitSeconds());
  if (WaitWhile([] { return dyo::flag::Exists(kUpgradeMarker); })) return 0;
  if (DYOClearUpgradeInfo() != 0) DYO_ERR("Failed to do DYOClearUpgradeInfo()");
  if (DYOReloadRuntimeStatus() != 0) DYO_ERR("Failed to reset ha runtime status");
  DYO_ERR("Upgrade passive timeout, remoteAliveExpHB = %d, remoteAliveNet = %d",
          DYOIsRemoteAliveByExpanderHB(), DYOIsRemoteAliveByNet());
  DYOKivoLogSet(3, DYO_EVENT_UPGRADE_PASSIVE_FAIL, nullptr, nullptr, nullptr, nullptr);
  return -1;
}

int PassiveWaits() {
  for (;;) {
    DYO_NOTICE("Start to wait %d sec(s) for active upgrading", WaitSeconds());
    // Each round waits for the pair's operation to leave upgrade; after a page round the loop
    // starts this wait again.
    if (WaitWhile([] { return DYO_RUNTIME_PAIR_OP(DYOGetRuntimeStatus()) == DYO_OP_UPGRADE; })) {
      DYO_NOTICE("Upgrading is stopped or finished");
      return 0;
    }
    DYO_ERR("Active upgrade timeout! start to handle upgrade timeout");
    // The channels are read once per time-out, and the branches below are decided from these
    // readings.
    const bool expander = P().expanderHeartbeat() == 1;
    const bool net = P().aliveByNet() != 0;
    const bool ready = DYOIsRemoteHandlerReady() != 0;
    if (ready && net) {
      // With handler and network both up, a partner no longer active is taken over; one still
      // active means this node itself reboots in flash mode.
      if (DYOGetRemoteRole() != DYO_ROLE_ACTIVE) return TakeOver();
      DYOKivoLogSet(3, DYO_EVENT_UPGRADE_PASSIVE_FAIL, nullptr, nullptr, nullptr, nullptr);
      if (DYOFlashModeReboot() != 0) {
        DYO_ERR("Failed to reboot");
        return -1;
      }
      return 0;
    }
    // No network and no expander heartbeat leaves nothing of the partner, so the node takes over;
    // with the heartbeat only, it shows the page until the network returns.
    if (!net) {
      if (!expander) return TakeOver();
      ShowPageUntil("des_upgrade_net_error", "Enable passive UI due to upgrade timeout and net error",
                    "Disable passive UI due to upgrade net err recovered",
                    [] { return P().aliveByNet() != 0; });
      continue;
    }
    // Network up but handler not ready: the page stays until the handler is ready and
    // communication is normal again.
    ShowPageUntil("des_upgrade_comm_error",
                  "Enable passive UI due to upgrade timeout and communication error",
                  "Disable passive UI due to upgrade communication err recovered",
                  [] { return DYOIsRemoteHandlerReadyAndCommNormal() != 0; });
  }
}

}  // namespace

// The message is not read; the local role alone picks the branch, and any role other than active
// or passive returns -1.
int DYOHandleUpgradeTimeout(DYO_MSG*) {
  const int role = DYOGetLocalRole();
  if (role == DYO_ROLE_ACTIVE) return ActiveWaits();
  if (role == DYO_ROLE_PASSIVE) return PassiveWaits();
  DYO_ERR("DYOHandleUpgradeTimeout only allows passive or active, local_role = %d", role);
  return -1;
}
