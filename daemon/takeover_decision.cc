// The takeover decision of a passive node whose partner is lost on every
// channel, or junior. The record that raised it may be stale, so both
// channels are read again right before TakeOver is asked for; TakeOver then
// waits for the handler's own result, which keeps lock group 1 held for the
// whole takeover.
#include <cstdio>
#include <cstdlib>

#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/mgr_client.h"
#include "core/status_queries.h"
#include "daemon/failover_triggers.h"
#include "daemon/trigger_probes.h"
#include "node/command_table.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace {

using dyo::trig::FreshHeartbeatBits;
using dyo::trig::P;

// The partner shows up again on a channel (a junior partner holds no disks
// and does not count), or the expander cannot be read: no takeover.
bool PartnerSeenAgain() {
  bool failed = false;
  const int bits = FreshHeartbeatBits(&failed);
  if (failed) {
    DYO_ERR("Failed to check if remote is available by expander heartbeat");
    return true;
  }
  if (bits != 0 && DYOGetRemoteRole() != DYO_ROLE_JUNIOR) {
    DYO_NOTICE("Remote is seen again (%d), not to take over", bits);
    return true;
  }
  return false;
}

// Asks for TakeOver and waits for the handler's result. 0 or -1.
int RequestTakeOver() {
  DYO_MGR_REQ req{};
  req.commandType = DYOCmdId(DYOCmd::TakeOver);
  req.waitResponse = 1;
  req.timeout = dyo::timing::kTakeOverReplyWait.count();
  const int rc = DYOSendReqToMgr(&req);
  std::free(req.dataOut);
  if (rc != DYO_MGR_REQ_OK) {
    DYO_ERR("Failed to send message: %d", rc);
    return -1;
  }
  return 0;
}

}  // namespace

int DYOTriggerOnLostPartner() {
  const int seen = P().expanderHeartbeat();
  if (seen == -1) {
    DYO_ERR("Failed to check if remote is available by expander heartbeat");
    return -1;
  }
  if (seen == 1 && DYOGetRemoteRole() != DYO_ROLE_JUNIOR) {
    DYO_NOTICE("Detected the expander heartbeat.");
    return 0;
  }
  if (DYOGetLocalRole() != DYO_ROLE_PASSIVE) return 0;
  if (DYO_RUNTIME_PAIR_OP(DYOGetRuntimeStatus()) == DYO_OP_UPGRADE) {
    DYO_NOTICE("Now is upgrading, not to fail over");
    return 0;
  }
  // The takeover and a BIOS upgrade must not run together: the lock is held
  // until the takeover's result comes back.
  FILE* bios = nullptr;
  if (DYOFileLock(DYO_LOCK_UPGRADE_BIOS, 0, &bios) != 0) {
    DYO_ERR("Failed to get lock, bios upgrade is in processing");
    return -1;
  }
  int rc = 0;
  if (!PartnerSeenAgain()) {
    DYO_NOTICE("Trigger takeover because remote are all lost.");
    rc = RequestTakeOver();
  }
  DYOFileUnlock(&bios);
  return rc;
}
