// Volume crash (command 28): the active node compares the volume disks both
// nodes see and fails over when the partner keeps seeing more of them.
#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "daemon/failover_triggers.h"
#include "daemon/trigger_event.h"
#include "daemon/trigger_probes.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace {

using dyo::trig::Outcome;
using dyo::trig::P;
namespace timing = dyo::timing;

// The partner is alive to take the role. The expander heartbeat shows it;
// but an active node that lost its own SAS path can no longer read the
// expander (the read fails or finds nothing), and then the partner alive by
// network counts: the disk counts compared next decide whether it sees more.
bool PartnerAlive() {
  const int expander = P().expanderHeartbeat();
  if (expander == 1) return true;
  if (P().aliveByNet() != 0) {
    DYO_NOTICE("Remote is not seen by expander heartbeat (%d) but alive by network", expander);
    return true;
  }
  return false;
}

// Refreshes and reads both nodes' host records; false on a failure.
bool ReadDisks(int* local, int* remote) {
  if (P().refreshBothSides() != 0) {
    DYO_ERR("Force sync hw info failed.");
    return false;
  }
  DYO_ENC_LIST_INFO record{};
  if (P().readHost(DYO_NODE_LOCAL, &record) != 0) {
    DYO_ERR("Failed to get local host value");
    return false;
  }
  *local = record.usedDisk;
  record = DYO_ENC_LIST_INFO{};
  if (P().readHost(DYO_NODE_REMOTE, &record) != 0) {
    DYO_ERR("Failed to get remote host value");
    return false;
  }
  *remote = record.usedDisk;
  return true;
}

Outcome Evaluate() {
  int observations = 0;
  int retries = 0;
  for (;;) {
    if (!PartnerAlive()) {
      DYO_NOTICE("Volume crash are detected, But the remote is not alive.");
      return Outcome::kNothing;
    }
    int local = 0;
    int remote = 0;
    if (!ReadDisks(&local, &remote)) {
      if (++retries > timing::kVolumeCrashRetries) {
        DYO_ERR("=== StateController: Failed to handle volume creash. ===");
        return Outcome::kFailed;
      }
      DYO_ERR("=== StateController: Failed to handle volume creash. retry:%d ===", retries);
      dyo::SleepFor(timing::kTriggerRetryPause);
      continue;
    }
    if (remote <= local) return Outcome::kNothing;
    if (++observations < timing::kTriggerObservations) {
      dyo::SleepFor(timing::kTriggerObservePause);
      continue;
    }
    DYO_NOTICE("Trigger failover === StateController: Remote see more volume disks than local (%d > %d)===",
               remote, local);
    const int rc = DYOTriggerFaileover("Space Crash");
    if (rc == -1) {
      DYO_ERR("Failed to switchover");
      return Outcome::kFailed;
    }
    return rc == 0 ? Outcome::kFailoverStarted : Outcome::kNothing;
  }
}

const dyo::trig::EventTexts kTexts{
    "Failed to set ha.status for service changed",
    "Handle vloume changed failed",
    "No volume changed flag here?",
    "Failed to unlock voume changed",
    "Failed to get ha.status for volume changed flag",
    "Get vloume changed flag.",
};

}  // namespace

int HandleVolumeCrash(DYO_MSG*) {
  if (dyo::trig::MoveRunning()) {
    dyo::trig::RecheckHealth();
    return 0;
  }
  return dyo::trig::RunEvent(dyo::sc::kEventVolume, DYO_STATUS_VOLUME_STATUS_CHANGED, kTexts, Evaluate);
}
