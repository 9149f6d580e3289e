// The decisions of the synchronisation monitor, one period at a time: when
// the node's status and the pair's configuration go to the partner, and what
// stays owed after a failed or skipped delivery. Everything the pass reads or
// does goes through SyncEnv, so a test drives it without clock or manager.
#pragma once

namespace dyo::sync {

class SyncEnv {
 public:
  virtual ~SyncEnv() = default;
  virtual bool RemoteAliveByNet() = 0;
  virtual bool RemoteAliveByExpander() = 0;
  virtual int LocalRole() = 0;
  virtual int RemoteRole() = 0;
  // The change flags of the status store and of the configuration.
  virtual bool StatusChanged() = 0;
  virtual void CleanStatusChanged() = 0;
  virtual bool ConfChanged() = 0;
  virtual void CleanConfChanged() = 0;
  // Command 6 (initial exchange), 23 (status) and 9 (configuration), each
  // waiting for the reply. The request's result (0 success).
  virtual int AskInitialStatus() = 0;
  virtual int SendStatus() = 0;
  virtual int SendConf() = 0;
  // Pause between two tries of the initial exchange.
  virtual void PauseInitialRetry() = 0;
};

struct SyncState {
  bool status_owed = false;
  bool conf_owed = false;
  // The role the monitor found at its start.
  int start_role = 0;
};

// The initial exchange (after the role is known): command 6 until it
// succeeds while the partner is alive by network; the status is owed when
// the partner was not reachable. Also decides whether the configuration is
// owed. Returns the state for the periodic passes.
SyncState InitialExchange(SyncEnv& env, int start_role);

// One periodic pass.
void SyncPass(SyncState& s, SyncEnv& env);

}  // namespace dyo::sync
