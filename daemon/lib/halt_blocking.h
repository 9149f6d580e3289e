// checkHaltBlocking of the volume monitor: keeps the blocking-task keys
// (DYO_STATUS_BLOCKING_TASKS) current and asks for a health recheck once the
// tasks that blocked a power-off have ended.
#pragma once

#include <functional>

#include "core/halt_check.h"
#include "node/power_off_check.h"

namespace dyo::volmon {

struct HaltProbes {
  std::function<int()> localRole;
  std::function<int()> remoteRole;
  // The operation nibble of the runtime status (DYO_OP_*).
  std::function<int()> operation;
  std::function<bool()> aliveByNet;
  std::function<bool()> aliveByExpander;
  // Whether DYO_STATUS_BLOCKING_TASKS exists for DYO_NODE_LOCAL or
  // DYO_NODE_REMOTE.
  std::function<bool(int nodeType)> blockingKeyExists;
  // Removes the local key: 0 or -1.
  std::function<int()> removeLocalKey;
  // DYOGetPowerOffSystemCheck: 0 or -1.
  std::function<int(DYO_POWEROFF_CHECK*)> powerOffCheck;
  // KIVODYOCheckHaltOpt(flags, record, 1): 0 or an error.
  std::function<int(int flags, DYO_HALT_CHECK*)> checkHaltOpt;
  // DYOCheckHealthyStatus(0): 0 or -1.
  std::function<int()> checkHealthy;
};

class HaltBlocking {
 public:
  explicit HaltBlocking(HaltProbes probes);

  // 0, or -1 on failure. A recheck that is due but fails stays due.
  int Check();

  bool RecheckPending() const { return pending_; }

 private:
  int Passive();
  int Active();  // 0, -1, or 1: nothing recorded, stop at once

  HaltProbes p_;
  bool pending_ = false;
};

}  // namespace dyo::volmon
