// The disks-changed flag of the hardware inventory: raised here (under the
// inventory lock) or, through the manager's command 39, on either node; the
// next inventory refresh acts on it.
#include <cstdint>
#include <cstdlib>

#include "core/dyo_types.h"
#include "core/flag_file.h"
#include "core/mgr_client.h"
#include "node/command_table.h"
#include "node/hw_info.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace {
constexpr char kDiskChangedFlag[] = "/tmp/dyo/.dyo.hwinfo.changed";
}

extern "C" int DYOHWSetDiskChange(void) {
  FILE* lock = nullptr;
  if (DYOHWWaitAndLock(&lock) != 0) {
    DYO_ERR("Failed to get lock");
    return -1;
  }
  const int rc = dyo::flag::Touch(kDiskChangedFlag);
  if (rc != 0) DYO_ERR("Failed to touch %s", kDiskChangedFlag);
  if (DYOHWUnlock(&lock) != 0) DYO_ERR("Failed to hwinfo unlock");
  return rc == 0 ? 0 : -1;
}

extern "C" int DYOHWSendDiskChange(void) {
  int32_t target = DYO_NODE_LOCAL;
  DYO_MGR_REQ req{};
  req.commandType = static_cast<uint32_t>(DYOCmd::SetFlagForUpdataHWData);
  req.dataIn = &target;
  req.dataInSize = sizeof target;
  req.waitResponse = 0;
  if (DYOSendReqToMgr(&req) != DYO_MGR_REQ_OK) {
    DYO_ERR("Failed to send disk changed command");
    return -1;
  }
  if (req.dataOut != nullptr) {
    DYO_ERR("Error, get dataout");
    free(req.dataOut);
  }
  return 0;
}

namespace {

// Asks the manager for command `cmd` and waits for its result.
bool AskManager(DYOCmd cmd) {
  DYO_MGR_REQ req{};
  req.commandType = static_cast<uint32_t>(cmd);
  req.waitResponse = 1;
  req.timeout = dyo::timing::kHwRefreshReplyWait.count();
  const int rc = DYOSendReqToMgr(&req);
  free(req.dataOut);
  return rc == DYO_MGR_REQ_OK;
}

// Removes the disks-changed flag under the inventory lock.
int CleanChangeFlag() {
  FILE* lock = nullptr;
  if (DYOHWWaitAndLock(&lock) != 0) {
    DYO_ERR("Failed to get lock");
    return -1;
  }
  const int rc = dyo::flag::Remove(kDiskChangedFlag);
  if (rc != 0) DYO_ERR("Failed to remove %s", kDiskChangedFlag);
  if (DYOHWUnlock(&lock) != 0) DYO_ERR("Failed to hwinfo unlock");
  return rc;
}

}  // namespace

// Without `force` only a raised disks-changed flag makes the manager refresh
// the inventory; the flag is lowered once that refresh worked.
extern "C" int DYOHWRefreshHWInfo(int force) {
  if (!force && !dyo::flag::Exists(kDiskChangedFlag)) return 0;
  if (!AskManager(DYOCmd::UpdateHWInfo)) {
    DYO_ERR("Failed to update hw info");
    return -1;
  }
  return force ? 0 : CleanChangeFlag();
}

extern "C" int DYOHWRefreshHWInfoBothSide(void) {
  if (DYOHWRefreshHWInfo(1) != 0) {
    DYO_ERR("Update local hwinfo failed");
    return -1;
  }
  if (!AskManager(DYOCmd::UpdateRemoteHWInfo)) {
    DYO_ERR("Update remote hwinfo failed");
    return -1;
  }
  return 0;
}
