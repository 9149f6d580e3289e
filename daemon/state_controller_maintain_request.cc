// The request side of MaintainStateCtrlLock, for the manager's other
// processes (peer link, heartbeat monitor): sent without waiting.
#include <cstdlib>

#include "core/mgr_client.h"
#include "daemon/state_controller.h"
#include "node/command_table.h"
#include "platform/log.h"

namespace dyo::sc {

bool RequestMaintainLock(MaintainAction action, uint32_t command, int64_t msgIdn, int64_t sendTime) {
  DYO_LOCK_CMD_MAINTAIN notice{};
  notice.lockCmd = command;
  notice.msgIdn = msgIdn;
  notice.sendTime = sendTime;
  notice.action = action;
  DYO_MGR_REQ req{};
  req.commandType = DYOCmdId(DYOCmd::MaintainStateCtrlLock);
  req.dataIn = &notice;
  req.dataInSize = sizeof notice;
  req.waitResponse = 0;
  const int r = DYOSendReqToMgr(&req);
  if (req.dataOut != nullptr) {
    DYO_ERR("NOT NULL AT RETUR VALUE");
    free(req.dataOut);
  }
  return r == 0;
}

}  // namespace dyo::sc
