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
