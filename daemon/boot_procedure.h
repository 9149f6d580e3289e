// The boot procedure that decides a starting node's role (active, passive or
// junior) from the link check and the partner's boot information, and the
// steps it is made of.
#pragma once

#include <cstdio>
#include <functional>

#include "node/lan_check.h"  // DYOUnlockRemoteBootLock
#include "node/recover_check.h"

// The boot information reply is the partner's recover-check answer.
using DYO_BOOT_INFO_REPLY = DYO_RECOVER_CHECK_ANSWER;

// 0 when the node became passive; -1 on failure. Becoming active and going
// junior restart the node and do not come back here when they succeed.
int DYOBootProcedure(FILE** bootLock);
// Asks the partner for its boot information. 0 with `reply` filled, or -1.
int BootAskRemoteInformation(DYO_BOOT_INFO_REPLY* reply);
// 0 when the partner's handler answered, -1 otherwise.
int DYOWaitRemoteCommunication(void);
// DYOBecomeActive's result, or 1 when the node has no disk.
int TryToBecomeActive(void);
int TryToBecomePassive(const DYO_BOOT_INFO_REPLY* reply);
// Local role passive; with `flag` also the hardware monitor's passive marker.
int BecomePassive(int flag);
int AutoRecoverToBePassive(const DYO_BOOT_INFO_REPLY* reply);
// 1 when the storage library lists at least one shared disk, else 0.
int DYOHasAnyDisk(void);

namespace dyo::boot {

// The calls the boot procedure's decisions lead to; the defaults are the real
// ones, a test replaces them.
struct BootActions {
  std::function<int(FILE**)> chkLink;                          // DYOChkLink
  std::function<int(DYO_BOOT_INFO_REPLY*)> askRemote;          // BootAskRemoteInformation
  std::function<int()> unlockRemote;                           // DYOUnlockRemoteBootLock
  std::function<int()> hasAnyDisk;                             // DYOHasAnyDisk
  std::function<int(int wakePartner)> becomeActive;            // DYOBecomeActive(wake, 0)
  std::function<int()> goToJunior;                             // DYOGoToJunior
  std::function<int(const DYO_BOOT_INFO_REPLY*)> autoRecover;  // AutoRecoverToBePassive
  std::function<int(int flag)> becomePassive;                  // BecomePassive
  std::function<int()> removeQueues;                           // DYORemoveAllDYOMsgQueues
};
BootActions DefaultBootActions();

// Sends AutoRecoverSuccess with `payload` and waits for the partner's answer,
// at most three times with a new record each. True when the partner
// answered with success.
bool NotifyPartnerRecovered(const DYO_NODE_IDENTITY& payload);

int RunBootProcedure(FILE** bootLock, const BootActions& actions);

}  // namespace dyo::boot
