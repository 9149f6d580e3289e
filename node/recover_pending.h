// The recovery a good node decided to run for its partner, until the partner
// tells it the recovery succeeded: the partner's serial and a deadline. A
// watcher ends a recovery that never reports back, so the recover operation
// never stays on the good node (it forbids failover); only the node of a
// pending recovery may have its serial and MAC list stored as the partner's.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace dyo::recover {

struct PendingRecovery {
  std::string sn;
  long long deadline_ms = 0;  // steady clock, milliseconds
};

// Records a pending recovery of the node `sn` ending after the scaled
// timing::kRecoverPendingWait, replacing any older one. The pending record
// or nullopt (logged) when it could not be written.
std::optional<PendingRecovery> RecordPendingRecovery(const std::string& sn);

// RecordPendingRecovery, then a detached watcher that ends the recovery when
// it is still pending at its deadline. False (logged) when nothing could be
// recorded.
bool StartPendingRecovery(const std::string& sn);

// True when a recovery of `sn` is pending and not past its deadline; the
// record is then cleared (the recovery reported back).
bool TakePendingRecovery(const std::string& sn);

// Waits, polling with a bound, until `pending` is no longer the recorded
// recovery or its deadline passed. At the deadline a record still equal to
// `pending` is removed and both runtime statuses are reloaded, which ends the
// recover operation. True when it ended the recovery.
bool EndRecoveryWhenOverdue(const PendingRecovery& pending);

}  // namespace dyo::recover
