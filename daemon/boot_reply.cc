/*
 * Drains the from-partner queue of records with one message number, stopping at the first whose
 * command matches.
 */
#include "daemon/boot_reply.h"

#include "messaging/queue_receive.h"
#include "platform/log.h"

namespace dyo::boot {

ReplyLook LookForReply(int64_t msgIdn, DYOCmd cmd, DYO_MSG* reply) {
  for (;;) {
    // Two immediate attempts, no pause: a look, not a wait.
    const int got =
        msg::ReceiveWithTimeLimit(DYO_QUEUE_FROM_REMOTE, reply, static_cast<long>(msgIdn), 1, [] {});
    // -2 from the receive means nothing is left under this number; any other negative is an error.
    if (got == -2) return ReplyLook::kNone;
    if (got < 0) return ReplyLook::kError;
    if (reply->commandType == DYOCmdId(cmd)) return ReplyLook::kGot;
    DYO_NOTICE("Skip a reply of command %u while waiting for %s", reply->commandType,
               DYOCommandName(DYOCmdId(cmd)));
  }
}

}  // namespace dyo::boot
