// Asking the partner for its boot information: first make sure its handler
// answers at all, then send this node's versions and serial and wait for the
// partner's recover-check answer.
#include <cerrno>
#include <cstring>
#include <memory>

#include "daemon/boot_procedure.h"
#include "daemon/boot_record.h"
#include "daemon/boot_reply.h"
#include "messaging/msg_queue.h"
#include "node/recover_internal.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

// Makes up to kWaitRemoteTries sends of the same record and sleeps kRetryInterval after each. Only
// a reply with result 1 gives 0. A send or lookup error gives -1 at once.
int DYOWaitRemoteCommunication(void) {
  const auto msg =
      dyo::boot::NewPeerRequest(DYOCmd::WaitRemoteResponse, "WAIT_REMOTE_RESP", true, nullptr, 0);
  if (!msg) return -1;
  std::unique_ptr<DYO_MSG> reply(new (std::nothrow) DYO_MSG{});
  if (!reply) {
    DYO_ERR("Failed to calloc");
    return -1;
  }
  for (int attempt = 0; attempt < dyo::timing::kWaitRemoteTries; ++attempt) {
    if (!dyo::boot::SendToPartner(*msg)) return -1;
    // Goes through every reply already found for this message number. A reply that is not a
    // success is logged and the next one is looked for, and kNone ends this try.
    for (;;) {
      const auto look = dyo::boot::LookForReply(msg->msgIdn, DYOCmd::WaitRemoteResponse, reply.get());
      if (look == dyo::boot::ReplyLook::kError) return -1;
      if (look == dyo::boot::ReplyLook::kNone) break;
      if (reply->result == 1) return 0;
      DYO_ERR("Get msg but not success");
    }
    dyo::SleepFor(dyo::timing::kRetryInterval);
  }
  return -1;
}

int BootAskRemoteInformation(DYO_BOOT_INFO_REPLY* out) {
  if (out == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  // A failed handshake is only logged: the boot-info request is still sent and its own wait
  // decides the result.
  if (DYOWaitRemoteCommunication() != 0) DYO_ERR("Boot Procedure: Failed to wait remote resp");
  DYO_NODE_IDENTITY request{};
  if (!dyo::recover::FillLocalIdentity(&request, dyo::recover::kVersionAndSerial)) return -1;
  const auto msg = dyo::boot::NewPeerRequest(DYOCmd::BootAskRemoteInfo, "BOOT_ASK_REMOTE_INFO", true,
                                             &request, sizeof request);
  if (!msg || !dyo::boot::SendToPartner(*msg)) return -1;

  DYO_NOTICE("Boot Procedure: Wait remote boot info");
  std::unique_ptr<DYO_MSG> reply(new (std::nothrow) DYO_MSG{});
  if (!reply) {
    DYO_ERR("Failed to calloc");
    return -1;
  }
  // The count of kBootInfoReplyWait, in its own unit, becomes the receive call's time limit.
  const auto wait = static_cast<unsigned>(dyo::timing::kBootInfoReplyWait.count());
  for (;;) {
    // errno is cleared so the log shows only the receive call's error; -2 is reported as a timeout
    // instead.
    errno = 0;
    const int got =
        DYOReceiveMsgFromQueueWithTimeLimit(DYO_QUEUE_FROM_REMOTE, reply.get(), msg->msgIdn, wait);
    if (got < 0) {
      DYO_ERR("Boot Procedure: Failed to receive message from message queue: %s",
              got == -2 ? "no reply in time" : strerror(errno));
      return -1;
    }
    // Replies of other commands with the same message number are skipped. Each pass of the loop
    // waits the full limit again.
    if (reply->commandType == DYOCmdId(DYOCmd::BootAskRemoteInfo)) break;
    DYO_NOTICE("Skip a reply of command %u while waiting for the boot information", reply->commandType);
  }
  if (reply->result == 0) {
    DYO_ERR("Failed to get remote information");
    return -1;
  }
  // The answer is the partner's: exactly its size, identities bounded.
  if (reply->dataSize != sizeof *out) {
    DYO_ERR("Error input size, expected: %zu, actual: %u", sizeof *out, reply->dataSize);
    return -1;
  }
  // Exactly the structure's size is copied. The last byte of each UUID field is then forced to
  // NUL, so later string use stays inside the field.
  std::memcpy(out, reply->data, sizeof *out);
  out->md0Uuid[sizeof out->md0Uuid - 1] = '\0';
  out->md1Uuid[sizeof out->md1Uuid - 1] = '\0';
  return 0;
}
