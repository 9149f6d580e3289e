// The synchronisation monitor (process "Monitor-Sync-Status-N-Conf"): once
// the role is known it exchanges the initial status with the partner
// (command 6), then every period sends the node's status (23) and the pair's
// configuration (9) when they changed or a delivery is owed. The decisions
// are in daemon/lib/sync_step.h; this file connects them to the manager and
// the clock.
#include <chrono>
#include <cstdlib>

#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/mgr_client.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "daemon/lib/status_view.h"
#include "daemon/lib/sync_step.h"
#include "daemon/monitors.h"
#include "node/command_table.h"
#include "node/ha_conf_update.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace dyo::sync {
namespace {

// Sends `command` without data and waits for its reply; the request's result.
int Request(DYOCmd command) {
  DYO_MGR_REQ req{};
  req.commandType = DYOCmdId(command);
  req.waitResponse = 1;
  const int rc = DYOSendReqToMgr(&req);
  if (req.dataOut != nullptr) {
    DYO_ERR("ERROR: Get dataout when sync status");
    free(req.dataOut);
  }
  return rc;
}

class ManagerSyncEnv final : public SyncEnv {
 public:
  bool RemoteAliveByNet() override { return view_.RemoteAliveByNet(); }
  bool RemoteAliveByExpander() override { return view_.RemoteAliveByExpander(); }
  int LocalRole() override { return view_.LocalRole(); }
  int RemoteRole() override { return view_.RemoteRole(); }
  bool StatusChanged() override { return DYOIsStatusChanged() == 1; }
  void CleanStatusChanged() override { DYOCleanStatusChangeFlag(); }
  bool ConfChanged() override { return DYOIsConfChanged() == 1; }
  void CleanConfChanged() override { DYOCleanConfChangeFlag(); }
  int AskInitialStatus() override { return Request(DYOCmd::AskStatusForLocalInitialization); }
  int SendStatus() override { return Request(DYOCmd::SendStatusToRemote); }
  int SendConf() override { return Request(DYOCmd::SyncHAConfFromActiveToPassive); }
  void PauseInitialRetry() override { SleepFor(timing::kSyncInitialRetryPause); }

 private:
  StatusView view_;
};

}  // namespace
}  // namespace dyo::sync

void DYOMonitorAndSendInfoToRemote() {
  using namespace dyo::sync;
  ManagerSyncEnv env;
  int role = DYO_ROLE_UNKNOWN;
  while ((role = env.LocalRole()) == DYO_ROLE_UNKNOWN) {
    DYO_ERR("DYOMonitorStatusAndConf: Set role yet!");
    dyo::SleepFor(dyo::timing::kSyncRoleWait);
  }
  DYO_NOTICE("Start to initial ha.status and conf");
  if (role == DYO_ROLE_ACTIVE) {
    if (DYOUpdateHAConf() != 0) DYO_ERR("Failed to update DYO conf");
    if (DYOPrepareCachedConf() != 0) DYO_ERR("Failed to prepare cached conf");
  }
  SyncState state = InitialExchange(env, role);
  for (;;) {
    const auto start = dyo::MonotonicNow();
    SyncPass(state, env);
    // The period counts from the start of the pass.
    const dyo::Duration spent = dyo::MonotonicNow() - start;
    const dyo::Duration left = dyo::Scaled(dyo::timing::kSyncPeriod) - spent;
    if (left > dyo::Duration::zero()) dyo::SleepFor(left / dyo::TimeScale());
  }
}
