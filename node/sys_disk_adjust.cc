/*
 * Serves adjust-system-disk requests on the active node. DYOHandleAdjustSysDisk checks the role,
 * then AdjustUntilDone sets the request flag in ha.status and runs AdjustOnce passes. Each pass
 * takes the system-disk lock, waits for enclosure ids, consumes the flag and calls the adjust
 * step. After a pass, a flag found set again means a new request arrived meanwhile, so another
 * pass runs. Steps carries the two platform calls, so the loop can be driven by other functions.
 */
#include "node/sys_disk_adjust.h"

#include <cstdio>

#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/status_store.h"
#include "node/enc_list_info.h"
#include "node/mgr_handlers.h"
#include "platform/clock.h"
#include "platform/enclosure.h"
#include "platform/log.h"
#include "platform/system_disks.h"
#include "platform/timings.h"

namespace dyo::sysdisk {
namespace {

// The enclosure seam's link-state value of a valid link.
constexpr uint32_t kLinkedState = 1;

// The system-disk lock, released when it goes out of scope on any path.
class SysDiskLock {
 public:
  // Retries up to timing::kSysDiskLockRetries inside DYOFileLock; handle_ stays null when the lock
  // is not obtained.
  bool Take() { return DYOFileLock(DYO_LOCK_ADJUST_SYS_DISK, timing::kSysDiskLockRetries, &handle_) == 0; }
  // Not holding the lock counts as a successful release, so a second release after the
  // destructor's path is harmless.
  bool Release() { return handle_ == nullptr || DYOFileUnlock(&handle_) == 0; }
  ~SysDiskLock() {
    if (handle_ != nullptr && DYOFileUnlock(&handle_) != 0) DYO_ERR("Failed to unlock");
  }

 private:
  FILE* handle_ = nullptr;
};

bool WaitEnclosureIds(const Steps& steps) {
  // With kEnclosureIdLooks looks there are one fewer pauses, because there is no sleep after the
  // last look.
  for (int look = 1; look <= timing::kEnclosureIdLooks; ++look) {
    if (steps.enclosures_ready()) return true;
    DYO_ERR("Wait for enclosure id ready");
    if (look < timing::kEnclosureIdLooks) SleepFor(timing::kEnclosureIdPause);
  }
  DYO_ERR("Failed to wait enclosure id ready");
  return false;
}

// One pass under the lock: takes the request flag and adjusts.
bool AdjustOnce(const Steps& steps) {
  SysDiskLock lock;
  if (!lock.Take()) {
    DYO_ERR("Failed to get lock.");
    return false;
  }
  if (!WaitEnclosureIds(steps)) return false;
  char flag[16] = {};
  // The flag is taken and removed before adjusting, so a request raised during the adjustment sets
  // it anew and AdjustUntilDone sees it. Any result other than 1, including a missing flag, fails
  // the pass.
  const int rc =
      DYOGetAndRemoveHAStatus(DYO_NODE_HA, DYO_STATUS_SHOULD_ADJUSTING_SYSTEM_RAID, flag, sizeof flag);
  if (rc != 1) {
    DYO_ERR("Failed to get flag on ha.status for adjust system disk: %d [%s]", rc, flag);
    return false;
  }
  std::string error;
  if (!steps.adjust(&error)) {
    DYO_ERR("Failed to adjust system disks: %s", error.c_str());
    return false;
  }
  // Released here so an unlock failure is logged on the success path; the destructor covers every
  // early return.
  if (!lock.Release()) DYO_ERR("Failed to unlock");
  return true;
}

}  // namespace

bool AllEnclosuresReady() {
  const auto list = enclosure::List();
  if (!list) {
    DYO_ERR("Failed to enum all enclosures");
    return false;
  }
  int linked = 0;
  for (const enclosure::Record& rec : *list) {
    // Records without a valid link are skipped, even with id 0; an empty list counts as ready.
    if (rec.link_state != kLinkedState) continue;
    // With a maximum of N, the (N+1)th linked record fails the check.
    if (++linked > DYO_MAX_ENCLOSURES) {
      DYO_ERR("Get more than %d enclosures", DYO_MAX_ENCLOSURES);
      return false;
    }
    if (rec.id == 0) {
      DYO_ERR("Get enclosure id = 0");
      return false;
    }
  }
  return true;
}

Steps PlatformSteps() {
  return Steps{AllEnclosuresReady, [](std::string* error) { return sysdisks::Adjust(error); }};
}

int AdjustUntilDone(const Steps& steps) {
  if (DYOSetHAStatus(DYO_NODE_HA, DYO_STATUS_SHOULD_ADJUSTING_SYSTEM_RAID, "yes") != 0) {
    DYO_ERR("Failed to set disk list to ha.status");
    return -1;
  }
  for (;;) {
    if (!AdjustOnce(steps)) return -1;
    char flag[16] = {};
    // Read without removing it: 1 means a request came in during the pass. Any other result ends
    // the loop with 0, and only a negative one is logged.
    const int rc = DYOGetHAStatus(DYO_NODE_HA, DYO_STATUS_SHOULD_ADJUSTING_SYSTEM_RAID, flag, sizeof flag);
    if (rc != 1) {
      if (rc < 0) DYO_ERR("Failed to get ha.status on adjust system raid: %d", rc);
      return 0;
    }
    DYO_NOTICE("Get new sysdisk adjust request.");
  }
}

}  // namespace dyo::sysdisk

int DYOHandleAdjustSysDisk(DYO_MSG* msg) {
  if (msg == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  if (DYOGetLocalRole() != DYO_ROLE_ACTIVE) {
    DYO_ERR("Call adjust-sys-disk on non-active");
    return -1;
  }
  if (dyo::sysdisk::AdjustUntilDone(dyo::sysdisk::PlatformSteps()) != 0) return -1;
  // On success the reply carries no data.
  msg->dataSize = 0;
  return 0;
}
