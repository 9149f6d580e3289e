#include "daemon/comm_mgr_calls.h"

#include <cstdlib>

#include "core/core_queries.h"
#include "core/mgr_client.h"
#include "daemon/lib/comm_link.h"
#include "node/command_table.h"
#include "platform/log.h"

namespace dyo::comm {

bool SendMaintainLockNotice(uint32_t command, int64_t msgIdn, int64_t sendTime) {
  DYO_LOCK_CMD_MAINTAIN notice{};
  notice.lockCmd = command;
  notice.msgIdn = msgIdn;
  notice.sendTime = sendTime;
  notice.action = kMaintainLockAction;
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

bool RefreshHealthyStatus() { return DYOCheckHealthyStatusNoWait() == 0; }

int64_t NewMessageNumber() { return DYOGetMsgIdenticalID(); }

}  // namespace dyo::comm
