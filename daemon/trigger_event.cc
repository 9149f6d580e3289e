/*
 * Holds the common loop of the event triggers and three small helpers they share. RunEvent raises
 * the event's HA flag before it tries the event mutex, so a report is never lost: whoever holds
 * the mutex finds the flag when it reads it again after unlocking. Each round takes and removes
 * the flag, evaluates, unlocks, then looks at the flag once more. A started failover ends the loop
 * and skips the final health check.
 */
#include "daemon/trigger_event.h"

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "daemon/lib/process.h"
#include "platform/log.h"

namespace dyo::trig {

void RecheckHealth() {
  if (DYOCheckHealthyStatus(nullptr) != 0) DYO_ERR("Failed to check runtime status");
}

std::string JoinNames(const std::vector<std::string>& names) {
  std::string out;
  // The comma goes in only once something is already in out, so {"a","b"} gives "a,b" and one name
  // gives just that name.
  for (const auto& n : names) out += (out.empty() ? "" : ",") + n;
  return out;
}

bool MoveRunning() { return DYOIsNowSwitchoverFailoverTakeover(DYOGetRuntimeStatus()) != 0; }

int RunEvent(sc::Event event, int flagKey, const EventTexts& texts,
             const std::function<Outcome()>& evaluate) {
  if (DYOSetHAStatus(DYO_NODE_HA, flagKey, "yes") != 0) {
    DYO_ERR("%s", texts.setFlagFailed);
    return -1;
  }
  pthread_mutex_t* mutex = &sc::S().eventMutex[event];
  int rc = 0;
  bool started = false;
  for (;;) {
    if (DYOPthreadLock(mutex, sc::kEventMutexTries) != 0) {
      // The thread that holds it sees the flag when it is done.
      DYO_ERR("%s", texts.busy);
      return 0;
    }
    char flag[16] = {};
    // Removing the flag before evaluating means a report arriving during evaluate raises it anew,
    // and the read after unlocking sees it.
    const int got = DYOGetAndRemoveHAStatus(DYO_NODE_HA, flagKey, flag, sizeof flag);
    if (got != 1) DYO_ERR("%s: %d", texts.noFlag, got);
    const Outcome outcome = evaluate();
    if (outcome == Outcome::kFailed) rc = -1;
    if (outcome == Outcome::kFailoverStarted) started = true;
    if (DYOPthreadUnLock(mutex) != 0) DYO_ERR("%s", texts.unlockFailed);
    const int again = DYOGetHAStatus(DYO_NODE_HA, flagKey, flag, sizeof flag);
    if (again < 0) {
      DYO_ERR("%s", texts.flagReadFailed);
      break;
    }
    // A started failover ends the loop even when the flag came back.
    if (again == 0 || started) break;
    DYO_NOTICE("%s", texts.again);
  }
  if (!started) RecheckHealth();
  return rc;
}

}  // namespace dyo::trig
