// What every handler shares: which pass a record is in, the partner's outcome
// on the return pass, the direct send, and the stand-in for handlers that are
// not in this build.
#include <cerrno>
#include <cstring>

#include "messaging/msg_queue.h"
#include "node/command_table.h"
#include "node/mgr_handlers.h"
#include "platform/log.h"

DYOPass DYOMsgPass(const DYO_MSG* msg) {
  if (DYOIsMsgFromLocal(&msg->isRequest) == 0) return DYOPass::kPeer;
  return msg->isRequest == 1 ? DYOPass::kOrigin : DYOPass::kReturn;
}

int DYOPartnerOutcome(const DYO_MSG* msg) { return msg->result == 1 ? 0 : -1; }

int DYOSendDirect(const DYO_MSG* msg) {
  if (DYOSendMsgToQueue(DYO_QUEUE_TO_REMOTE, msg) != 0) {
    DYO_ERR("Failed to send message: %s", strerror(errno));
    return -1;
  }
  return 0;
}

int DYOHandlePassThrough(DYO_MSG* msg) {
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      msg->sendToRemote = 1;
      return 0;
    case DYOPass::kPeer:
      return 0;
    case DYOPass::kReturn:
      return DYOPartnerOutcome(msg);
  }
  return -1;
}
