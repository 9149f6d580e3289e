#include "daemon/lib/sync_step.h"

#include "core/dyo_types.h"
#include "platform/log.h"

namespace dyo::sync {
namespace {

void PushStatus(SyncState& s, SyncEnv& env) {
  if (!env.StatusChanged() && !s.status_owed) return;
  env.CleanStatusChanged();
  const int r = env.SendStatus();
  s.status_owed = r != 0;
  if (s.status_owed) DYO_NOTICE("Failed to send msg, return code:%d", r);
}

void PushConf(SyncState& s, SyncEnv& env) {
  const bool due = (env.ConfChanged() && env.LocalRole() == DYO_ROLE_ACTIVE) || s.conf_owed;
  if (!due) return;
  // A node that did not start active takes the configuration from an active
  // partner only.
  if (s.start_role != DYO_ROLE_ACTIVE && env.RemoteRole() != DYO_ROLE_ACTIVE) return;
  env.CleanConfChanged();
  const int r = env.SendConf();
  s.conf_owed = r != 0;
  if (s.conf_owed) DYO_ERR("Failed to send msg, return code:%d", r);
}

}  // namespace

SyncState InitialExchange(SyncEnv& env, int start_role) {
  SyncState s;
  s.start_role = start_role;
  s.status_owed = true;
  while (env.RemoteAliveByNet()) {
    const int r = env.AskInitialStatus();
    if (r == 0) {
      s.status_owed = false;
      break;
    }
    DYO_ERR("Failed to send msg, return code:%d", r);
    env.PauseInitialRetry();
  }
  DYO_NOTICE("Initial ha.status finish.");
  s.conf_owed = start_role != DYO_ROLE_ACTIVE;
  return s;
}

void SyncPass(SyncState& s, SyncEnv& env) {
  if (!env.RemoteAliveByNet()) {
    // A partner still seen by its expander heartbeat keeps what it has; one
    // gone from both channels gets the whole status when it comes back.
    if (!env.RemoteAliveByExpander()) s.status_owed = true;
    return;
  }
  PushStatus(s, env);
  PushConf(s, env);
}

}  // namespace dyo::sync
