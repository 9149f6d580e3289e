// The state controller's response threads: take a handler's result, release
// the command's lock group when the lock log shows this record holds it,
// follow up the notifications to the partner, and answer the requester.
#include <memory>
#include <string>

#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "daemon/lib/process.h"
#include "daemon/state_controller.h"
#include "daemon/state_controller_state.h"
#include "messaging/msg_queue.h"
#include "node/command_table.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace dyo::sc {
namespace {

// Maximum number of resends of the recovery question after failed answers; the next failure resets
// the counter to 0 and stops resending.
constexpr int kAskRecoverLimit = 60;

// A retried notification: what to send again and what to say.
struct Notice {
  // Index into the shared retryMutex and retryCounter arrays. A counter of -1 marks the
  // notification as finished or stopped.
  Retry retry;
  int (*send)();
  const char* success;       // "... success, total retry = %d"
  const char* failed;        // the partner answered with failure
  const char* retryFailed;   // the resend failed
  const char* handleFailed;  // the success could not be recorded
};

// Sets the done bit (value 1) without touching the others, so a stored 2 becomes "3" and a stored
// 4 becomes "5". An unreadable status (0xff) fails, and FollowUp then leaves the counter
// unchanged.
bool MarkBootDone() {
  const int status = DYOGetRemoteBootDoneStatus();
  if (status == 0xff) {
    DYO_ERR("Error: remote boot done status is unknown");
    return false;
  }
  const std::string value = std::to_string(status | 1);
  if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_REMOTE_BOOT_DONE_STATUS, value.c_str()) != 0) {
    DYO_ERR("Failed to set %s to DYO_STATUS_REMOTE_BOOT_DONE_STATUS", value.c_str());
    return false;
  }
  return true;
}

bool MarkHandlerReady() {
  if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_REMOTE_HANDLER_READY, "yes") != 0) {
    DYO_ERR("Failed to set status DYO_STATUS_IS_REMOTE_HANDLER_READY");
    return false;
  }
  return true;
}

// The partner answered a notification: record success, or resend it once the
// partner is reachable by network again.
void FollowUp(const DYO_MSG& msg, const Notice& n, bool (*record)()) {
  State& s = S();
  // A success is recorded once: after a recorded success, or after PartnerSeen stopped the
  // notification, the counter is -1 and later successes change nothing. If recording fails, the
  // counter stays, so a later success can still record it.
  if (msg.result == 1) {
    if (DYOPthreadLock(&s.retryMutex[n.retry], kMutexTries) != 0) {
      DYO_ERR("Failed to get lock");
      return;
    }
    if (s.retryCounter[n.retry] != -1) {
      if (record != nullptr && !record()) {
        DYO_ERR("%s", n.handleFailed);
      } else {
        DYO_NOTICE("%s, total retry = %d", n.success, s.retryCounter[n.retry]);
        s.retryCounter[n.retry] = -1;
      }
    }
    DYOPthreadUnLock(&s.retryMutex[n.retry]);
    return;
  }
  DYO_NOTICE("%s", n.failed);
  // The retry mutex stays held while this thread waits for the partner to be reachable by network,
  // so other answers for the same notification wait as well.
  if (DYOPthreadLock(&s.retryMutex[n.retry], kMutexTries) != 0) {
    DYO_ERR("Failed to get lock");
    return;
  }
  while (!DYOIsRemoteAliveByNet()) dyo::SleepFor(dyo::timing::kRetryInterval);
  // Counts resends, which is reported as the total retry when a success is later recorded.
  ++s.retryCounter[n.retry];
  // The mutex is released before resending because the boot-done and handler-ready senders lock
  // this same retry mutex when the partner is missing from the expander.
  DYOPthreadUnLock(&s.retryMutex[n.retry]);
  if (n.send() != 0) DYO_ERR("%s", n.retryFailed);
}

void FollowUpAskRecover(const DYO_MSG& msg) {
  State& s = S();
  if (DYOPthreadLock(&s.retryMutex[kRetryAskRecover], kMutexTries) != 0) {
    DYO_ERR("Failed to retry to ask remote check if recover");
    return;
  }
  // A success resets the counter, so a later question gets the full number of resends.
  if (msg.result == 1) {
    s.retryCounter[kRetryAskRecover] = 0;
  } else {
    DYO_ERR("Failed to ask remote to check if do recover");
    // Example: with the counter at 59, a failure sleeps, raises it to 60 and resends; the next
    // failure finds 60, resets the counter to 0 and sends nothing more.
    if (s.retryCounter[kRetryAskRecover] < kAskRecoverLimit) {
      dyo::SleepFor(dyo::timing::kRetryInterval);
      ++s.retryCounter[kRetryAskRecover];
      if (AskRemoteToCheckIfRecover() != 0) {
        DYO_ERR("Failed to ask remote to check if recover local");
        DYO_ERR("Failed to retry to ask remote check if recover");
      }
    } else {
      s.retryCounter[kRetryAskRecover] = 0;
    }
  }
  DYOPthreadUnLock(&s.retryMutex[kRetryAskRecover]);
}

const Notice kBootDone{kRetryBootDone,
                       NotifyRemoteBootDone,
                       "Notify remote boot done success",
                       "Failed to notify remote boot done",
                       "Failed to retry to notify remote boot done",
                       "Failed to handle notify remote boot done success"};
const Notice kHandlerReady{kRetryHandlerReady,
                           NotifyRemoteHandlerReady,
                           "Notify remote handler ready success",
                           "Failed to notify remote handler ready",
                           "Failed to retry to notify remote handler ready",
                           "Failed to handle notify remote handler ready success"};
const Notice kBootDoneResend{kRetryBootDoneResend,
                             NotifyRemoteBootDoneResend,
                             "Resend remote boot done success",
                             "Failed to resend remote boot done",
                             "Failed to retry to resend remote boot done",
                             "Failed to handle resend remote boot done success"};

// True when the record is consumed here and not returned to a requester.
bool FollowUpLocal(const DYO_MSG& msg) {
  // Reached only for this node's own records that wait for a response. The four notification types
  // are consumed here and never returned to the requester; a failed TakeOver is logged and still
  // returned.
  switch (static_cast<DYOCmd>(msg.commandType)) {
    case DYOCmd::AskRemoteToChkIfRecover:
      FollowUpAskRecover(msg);
      return true;
    case DYOCmd::NotifyRemoteBootDone:
      FollowUp(msg, kBootDone, MarkBootDone);
      return true;
    case DYOCmd::NotifyRemoteHandlerReady:
      FollowUp(msg, kHandlerReady, MarkHandlerReady);
      return true;
    case DYOCmd::NotifyRemoteBootDoneResend:
      FollowUp(msg, kBootDoneResend, nullptr);
      return true;
    case DYOCmd::TakeOver:
      if (msg.result == 0) DYO_ERR("Failed to take over");
      return false;
    default:
      return false;
  }
}

}  // namespace
}  // namespace dyo::sc

void* MgrStateControllerRes(void*) {
  dyo::sc::ThreadStarted();
  using namespace dyo::sc;
  std::unique_ptr<DYO_MSG> msg(new (std::nothrow) DYO_MSG{});
  if (!msg) {
    DYO_ERR("Failed to calloc");
    DYO_ERR("MgrStateControllerRes() exits");
    DYOForkGateLeave();
    return nullptr;
  }
  for (;;) {
    *msg = DYO_MSG{};
    // Any receive that does not yield a full record, including an error, is retried after a pause.
    if (ReceiveRecord(DYO_QUEUE_HANDLER_RESULT, msg.get()) != DYO_MSG_TEXT_SIZE) {
      dyo::SleepFor(dyo::timing::kRetryInterval);
      continue;
    }
    // Only a negative result is an error: 1 means the command takes no lock group, and 2 means the
    // slot no longer holds this record, as after a failback.
    if (MsgStateControllerUnlockCmd(msg.get()) < 0) {
      DYO_ERR("Failed to unlock file locks on command: %d, %d", static_cast<int>(msg->commandType), -1);
      DYO_ERR("Failed to unlock file locks on command: %d %ld %s %u", static_cast<int>(msg->commandType),
              static_cast<long>(msg->msgIdn), msg->processName, static_cast<unsigned>(msg->sendTime));
    }
    if (msg->result == 0) DYO_NOTICE("Failed to handle command: %d", static_cast<int>(msg->commandType));
    // Records that nobody waits for end here, after their group was released.
    if (msg->waitResponse != 1) continue;
    // All other records go back to their requester: this node's to the local reply queue and the
    // partner's to the queue to the partner.
    if (DYOIsMsgFromLocal(&msg->isRequest) && FollowUpLocal(*msg)) continue;
    ReturnToRequester(msg.get());
  }
}
