// The healthy-status commands: CheckHealthyStatus (38), in which both nodes
// add their bits to one word, and CheckHealthyStatusWithLock (63), which runs
// the evaluation under file lock 12 as long as requests keep coming and
// stores each result.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "core/file_lock.h"
#include "core/flag_file.h"
#include "core/healthy_bits.h"
#include "core/healthy_flags.h"
#include "core/mgr_client.h"
#include "node/command_table.h"
#include "node/healthy_local.h"
#include "node/mgr_handlers.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace dyo::healthy {
namespace {

constexpr uint32_t kWordSize = sizeof(uint32_t);

void PutWord(DYO_MSG* msg, uint32_t word) {
  std::memcpy(msg->data, &word, kWordSize);
  msg->dataSize = kWordSize;
}

// One evaluation of the pair through the manager (command 38). Nothing when
// the request failed or the answer is not one word.
std::optional<uint32_t> AskPairOnce() {
  DYO_MGR_REQ req{};
  req.commandType = DYOCmdId(DYOCmd::CheckHealthyStatus);
  req.waitResponse = 1;
  req.timeout = timing::kHealthyStatusReplyWait.count();
  const int rc = DYOSendReqToMgr(&req);
  std::optional<uint32_t> word;
  if (rc != DYO_MGR_REQ_OK) {
    DYO_ERR("HealthyStatus: Failed to send req %d", static_cast<int>(req.commandType));
  } else if (req.dataOutSize != kWordSize || req.dataOut == nullptr) {
    DYO_ERR("HealthyStatus: return size error: %u", req.dataOutSize);
  } else {
    uint32_t value = 0;
    std::memcpy(&value, req.dataOut, kWordSize);
    word = value;
  }
  std::free(req.dataOut);
  return word;
}

// The pair's word, asked a few times one retry interval apart. When the
// partner never answers (it is booting, or the link broke during the
// command) this node's own word, with the partner marked unreachable.
uint32_t AskPair() {
  for (int attempt = 1;; ++attempt) {
    if (const auto word = AskPairOnce()) return *word;
    if (attempt == timing::kHealthyStatusAskTries) break;
    SleepFor(timing::kRetryInterval);
  }
  DYO_NOTICE("HealthyStatus: no answer after %d tries, the partner counts as unreachable",
             timing::kHealthyStatusAskTries);
  return AskingWord(SystemInputs()) | kPartnerNotByNet;
}

// Evaluates while need.update is up; *lock is held on entry and may be
// released (and retaken) on the way. 0 or -1.
int EvaluateWhileWanted(FILE** lock) {
  for (;;) {
    if (!flag::Exists(kNeedUpdateFlag)) return 0;
    if (*lock == nullptr && DYOFileLock(DYO_LOCK_CHECK_HEALTHY_STATUS, 0, lock) != 0) {
      DYO_NOTICE("HealthyStatus: another process take away the pFileCheckLock, let him do the checking work");
      return 0;
    }
    if (flag::Remove(kNeedUpdateFlag) != 0) {
      DYO_ERR("HealthyStatus: Failed to unlink need update flag");
      return -1;
    }
    DYOValidateRuntimeStatus(AskPair());
    // A request that came during the evaluation is served by the next round.
    if (!flag::Exists(kNeedUpdateFlag) && flag::Touch(kUpdateDoneFlag) != 0) {
      DYO_ERR("HealthyStatus: Failed to touch update done flag");
      return -1;
    }
    if (DYOFileUnlock(lock) != 0) {
      DYO_ERR("HealthyStatus: Failed to unlock for checking healthy status");
      return -1;
    }
  }
}

}  // namespace

int HandleCheckHealthyStatus(DYO_MSG* msg, const Inputs& in) {
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin: {
      PutWord(msg, AskingWord(in));
      // The partner answers over the network while it is seen on both
      // channels. An active node that lost its own SAS path (its enclosure
      // read fails) can no longer see the partner's expander heartbeat at
      // all, yet the partner's part of the word is what lets it hand the role
      // over: then the network alone will do. A partner whose expander
      // heartbeat is lost while this node reads the enclosures stays a
      // warning (its part missing).
      if (in.RemoteAliveByNet() && (in.RemoteAliveByExpanderHB() || in.RemoteExpanderHB() == -1))
        msg->sendToRemote = 1;
      return 0;
    }
    case DYOPass::kPeer: {
      if (msg->dataSize != kWordSize) {
        DYO_ERR("HealthyStatus: Bad data size %u", msg->dataSize);
        return -1;
      }
      uint32_t word = 0;
      std::memcpy(&word, msg->data, kWordSize);
      if (EvaluateAndStore(in, &word, nullptr, DYO_HEALTHY_SIDE_ANSWERING) != 0)
        DYO_ERR("HealthyStatus: Failed to get local healthy staus");
      PutWord(msg, word);
      return 0;
    }
    case DYOPass::kReturn:
      msg->dataSize = kWordSize;
      return DYOPartnerOutcome(msg);
  }
  return -1;
}

}  // namespace dyo::healthy

int DYOHandleCheckHealthyStatus(DYO_MSG* msg) {
  return dyo::healthy::HandleCheckHealthyStatus(msg, dyo::healthy::SystemInputs());
}

int DYOHandleCheckHealthyStatusWithLock(DYO_MSG* msg) {
  (void)msg;
  FILE* lock = nullptr;
  if (DYOFileLock(DYO_LOCK_CHECK_HEALTHY_STATUS, 0, &lock) != 0) return 0;  // the holder does the work
  int rc = dyo::healthy::EvaluateWhileWanted(&lock);
  if (lock != nullptr && DYOFileUnlock(&lock) != 0) {
    DYO_ERR("HealthyStatus: Failed to unlock for checking healthy status");
    rc = -1;
  }
  return rc;
}
