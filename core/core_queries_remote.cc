// Actions on the active node that concern the partner and the system disks:
// the orderly shutdown of the partner and the system-disk list.

#include "core/core_queries.h"
#include "core/core_request.h"
#include "core/dyo_types.h"
#include "core/mgr_client.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace {

constexpr uint32_t kShutdownRemote = 14;
// The size of the buffer for the comma-joined disk list, used for both storing and reading it.
constexpr int kDiskListSize = 3060;

// The partner counts as present while either the network or the expander heartbeat reports it.
bool PartnerSeen() { return DYOIsRemoteAliveByNet() || DYOIsRemoteAliveByExpanderHB(); }

}  // namespace

// Return codes: -1 for an unsupported model or a non-active role, -3 when the manager is not
// running, -2 when the send fails, -4 when the partner is still seen after the wait.
extern "C" int KIVODYOShutdownRemoteAndWaitDisconnectedOnActive(void) {
  if (!KLIBCSupportDualhead()) {
    DYO_ERR("Twinhold is not supported on this model");
    return -1;
  }
  if (!DYOIsManagerRunning()) {
    DYO_NOTICE("DYO Manager is not running. Message queue is not ready for send req");
    return -3;
  }
  if (DYOGetLocalRole() != DYO_ROLE_ACTIVE) {
    DYO_ERR("Local is not active. should not call shut down remote on active");
    return -1;
  }
  const bool by_net = DYOIsRemoteAliveByNet();
  const bool by_expander = DYOIsRemoteAliveByExpanderHB();
  // The shutdown is sent only when at least one heartbeat sees the partner. A partner already gone
  // gets nothing, and the wait succeeds at its first look. When the two heartbeats disagree, that
  // is only logged.
  if (by_net || by_expander) {
    if (by_net != by_expander) DYO_ERR("Remote alive but communication not OK.");
    const int rc = dyo::core::SendCommand(kShutdownRemote, nullptr, 0, false);
    if (rc != 0) {
      DYO_ERR("Failed to send command to remote with code: %d", rc);
      return -2;
    }
  }
  // The shutdown is sent without waiting for a reply, so the partner's departure is confirmed only
  // by this wait.
  if (DYOWaitRemoteGone(dyo::timing::kRemoteShutdownLooks) == 0) return 0;
  DYO_ERR("WAIT REMOTE SHUTDOWN TIMEOUT");
  return -4;
}

// A looks of 0 or less runs no check and returns -1. A looks of 3 makes up to 3 checks, with 2
// sleeps between them.
extern "C" int DYOWaitRemoteGone(int looks) {
  for (int look = 1; look <= looks; ++look) {
    if (!PartnerSeen()) return 0;
    if (look < looks) dyo::SleepFor(dyo::timing::kRetryInterval);
  }
  return -1;
}

extern "C" int KIVODYOSetSystemDiskList(const KLIBC_SZLIST* list) {
  if (DYOGetLocalRole() != DYO_ROLE_ACTIVE) {
    DYO_ERR("Set system disk list only support on active");
    return -1;
  }
  char joined[kDiskListSize] = {};
  // A null list, or a joined text that does not fit in kDiskListSize, gives -1. Two entries are
  // stored as "sda,sdb".
  if (list == nullptr || KLIBCSzListDump2Str(list, ",", joined, sizeof joined) < 0) {
    DYO_ERR("Fail to dump list to string");
    return -1;
  }
  if (DYOSetHAStatus(DYO_NODE_HA, DYO_STATUS_SYSTEM_DISK_LIST, joined) != 0) {
    DYO_ERR("Failed to set ha status for sys disk list: %s", joined);
    return -1;
  }
  return 0;
}

extern "C" int KIVODYOGetSystemDiskList(KLIBC_SZLIST* list) {
  if (DYOGetLocalRole() != DYO_ROLE_ACTIVE) {
    DYO_ERR("Get system disk list only support on active");
    return -1;
  }
  if (list == nullptr) {
    DYO_ERR("Bad parameter. input list is null or not alloc");
    return -1;
  }
  char joined[kDiskListSize] = {};
  // Only a result of 1 counts as read. An empty stored string is refused as well, so an unset list
  // is an error.
  if (DYOGetHAStatus(DYO_NODE_HA, DYO_STATUS_SYSTEM_DISK_LIST, joined, sizeof joined) != 1) {
    DYO_ERR("Failed to get disk list");
    return -1;
  }
  if (joined[0] == '\0') {
    DYO_ERR("Get empty string from sys disk list");
    return -1;
  }
  if (KLIBCStrSep(joined, ",", list) <= 0) {
    DYO_ERR("KLIBCStrSep failed, input string: %s", joined);
    return -1;
  }
  return 0;
}
