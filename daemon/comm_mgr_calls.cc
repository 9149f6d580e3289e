/*
 * Wraps the manager-client and state-controller calls the peer link makes, turning their status
 * codes into booleans.
 */
#include "daemon/comm_mgr_calls.h"

#include "core/core_queries.h"
#include "core/mgr_client.h"
#include "daemon/state_controller.h"

namespace dyo::comm {

bool SendMaintainLockNotice(uint32_t command, int64_t msgIdn, int64_t sendTime) {
  return sc::RequestMaintainLock(sc::kMarkSentToRemote, command, msgIdn, sendTime);
}

// Zero from the no-wait check is success.
bool RefreshHealthyStatus() { return DYOCheckHealthyStatusNoWait() == 0; }

int64_t NewMessageNumber() { return DYOGetMsgIdenticalID(); }

}  // namespace dyo::comm
