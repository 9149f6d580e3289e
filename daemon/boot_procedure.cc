// DYOBootProcedure: from the link check's verdict and the partner's boot
// information decide whether this node becomes active, passive (recovered
// from the partner first when told so) or junior. Becoming active and going
// junior restart the node; the procedure comes back with 0 only for passive.
#include "daemon/boot_procedure.h"

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/flag_file.h"
#include "core/status_queries.h"
#include "daemon/link_check.h"
#include "messaging/msg_queue.h"
#include "node/role_transition.h"
#include "platform/log.h"
#include "platform/storage.h"

namespace dyo::boot {
namespace {

constexpr char kThirdHostMarker[] = "/.dyo_local_is_third_host";
constexpr char kNoDiskMarker[] = "/.nodisk";

enum class Outcome { kDone, kJunior, kFail };

// "/.nodisk" tells the operator why the node stays junior; the node goes
// junior without disks whether or not the marker could be written.
void MarkNoDisk() {
  if (flag::Touch(kNoDiskMarker) != 0) DYO_ERR("Failed to touch");
}

int TryActive(const BootActions& a) {
  if (a.hasAnyDisk() != 1) {
    MarkNoDisk();
    return 1;
  }
  const int wake = DYOIsNowSwitchoverFailoverTakeover(DYOGetRuntimeStatus()) ? 0 : 1;
  return a.becomeActive(wake);
}

Outcome ActiveOutcome(int result) {
  if (result == 0) {
    DYO_NOTICE("Boot done");
    return Outcome::kDone;
  }
  if (result == 1) return Outcome::kJunior;
  DYO_ERR("Failed to boot done");
  return Outcome::kFail;
}

Outcome MarkThirdHost() {
  if (flag::Touch(kThirdHostMarker) != 0) {
    DYO_ERR("Failed to touch '%s'", kThirdHostMarker);
    return Outcome::kFail;
  }
  return Outcome::kJunior;
}

Outcome TryPassive(const DYO_BOOT_INFO_REPLY& reply, const BootActions& a) {
  bool recover = reply.doRecover != 0;
  if (reply.isPartner == 0) {
    DYO_NOTICE("Local server is not a partner of remote in HA");
    if (!recover) return MarkThirdHost();
  }
  if (recover && a.autoRecover(&reply) != 0) {
    DYO_ERR("Failed to auto recover to become passive");
    DYO_ERR("Failed to boot done");
    return Outcome::kFail;
  }
  if (a.hasAnyDisk() != 1) {
    MarkNoDisk();
    return Outcome::kJunior;
  }
  if (a.becomePassive(1) != 0) {
    DYO_ERR("Failed to become passive");
    DYO_ERR("Failed to boot done");
    return Outcome::kFail;
  }
  DYO_NOTICE("Boot done");
  return Outcome::kDone;
}

// Junior ends outside the manager: the call comes back only when the restart
// did not happen, so the procedure never succeeds through it.
int GoJunior(const BootActions& a) {
  DYO_NOTICE("Go to junior mode");
  if (a.goToJunior() != 0) DYO_ERR("Failed to go to junior");
  return -1;
}

int Finish(Outcome out, const BootActions& a) {
  switch (out) {
    case Outcome::kDone:
      return 0;
    case Outcome::kJunior:
      return GoJunior(a);
    case Outcome::kFail:
      return -1;
  }
  return -1;
}

// Both boot locks go, so the two nodes can settle their boot order again.
void ReleaseBootLocks(FILE** bootLock, const BootActions& a) {
  if (a.unlockRemote() != 0) DYO_ERR("Failed to unlock remote");
  if (*bootLock != nullptr) DYOFileUnlock(bootLock);
  if (DYOForceFileUnlock(DYO_LOCK_BOOT_PROCEDURE) != 0) DYO_ERR("Failed to unlock local");
}

// The decision for a partner that answered; nullopt-like kRetry when asking failed.
bool DecideWithPartner(FILE** bootLock, const BootActions& a, Outcome* out) {
  DYO_BOOT_INFO_REPLY reply{};
  if (a.askRemote(&reply) != 0) {
    ReleaseBootLocks(bootLock, a);
    DYO_ERR("Failed to get information from remote");
    return false;
  }
  if (reply.installing != 0) {
    DYO_NOTICE("Remote is running installing procedure, go into junior mode");
    *out = Outcome::kJunior;
  } else if (reply.role == DYO_ROLE_ACTIVE) {
    if (a.removeQueues() != 0) DYO_ERR("Failed to remove all msg queue");
    *out = TryPassive(reply, a);
  } else if (reply.notPartner == 0) {
    *out = ActiveOutcome(TryActive(a));
  } else {
    *out = MarkThirdHost();
  }
  return true;
}

}  // namespace

BootActions DefaultBootActions() {
  BootActions a;
  a.chkLink = DYOChkLink;
  a.askRemote = BootAskRemoteInformation;
  a.unlockRemote = DYOUnlockRemoteBootLock;
  a.hasAnyDisk = DYOHasAnyDisk;
  a.becomeActive = [](int wake) { return DYOBecomeActive(wake, 0); };
  a.goToJunior = DYOGoToJunior;
  a.autoRecover = AutoRecoverToBePassive;
  a.becomePassive = BecomePassive;
  a.removeQueues = DYORemoveAllDYOMsgQueues;
  return a;
}

int RunBootProcedure(FILE** bootLock, const BootActions& a) {
  if (bootLock == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  for (;;) {
    const int code = a.chkLink(bootLock);
    DYO_NOTICE("Boot Procedure: Check link status: %d", code);
    Outcome out = Outcome::kFail;
    if (code == 0 || code == 2) {
      out = ActiveOutcome(TryActive(a));
    } else if (code == 1) {
      if (!DecideWithPartner(bootLock, a, &out)) continue;
    } else {
      DYO_ERR("Failed to check the links");
      return -1;
    }
    return Finish(out, a);
  }
}

}  // namespace dyo::boot

int DYOBootProcedure(FILE** bootLock) {
  return dyo::boot::RunBootProcedure(bootLock, dyo::boot::DefaultBootActions());
}

int TryToBecomeActive(void) { return dyo::boot::TryActive(dyo::boot::DefaultBootActions()); }

int DYOHasAnyDisk(void) {
  DYO_DISK_FILTER filter{DYO_DISK_TYPE_SAS};
  DYO_DISK_INFO* list = nullptr;
  const int count = DiskInfoEnum(&filter, &list);
  if (list != nullptr) DiskInfoEnumFree(list);
  if (count > 0) return 1;
  DYO_ERR("Failed to disk info enum");
  return 0;
}

int TryToBecomePassive(const DYO_BOOT_INFO_REPLY* reply) {
  if (reply == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  const dyo::boot::BootActions a = dyo::boot::DefaultBootActions();
  return dyo::boot::Finish(dyo::boot::TryPassive(*reply, a), a);
}
