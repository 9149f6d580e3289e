// SendLogToRemote (34) and SendNotifyDataToRemote (52): a log record or a
// notification made on the passive node, written by the active node, the only
// one whose logs and notifications reach the administrator. The records come
// from the partner: their size must be exact, every text field is cut at the
// end of its width and the notification's pair count is kept within its ten
// pairs. Nobody waits for an answer, so every return pass fails.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/status_queries.h"
#include "node/mgr_handlers.h"
#include "platform/event_log.h"
#include "platform/log.h"
#include "platform/notify.h"
#include "platform/sz_hash.h"

namespace {

template <size_t N>
void Terminate(char (&field)[N]) {
  field[N - 1] = '\0';
}

// The record of the peer pass when this node may write it: active, and the
// record whole. False (logged) otherwise.
template <typename Record>
bool TakeRecord(const DYO_MSG* msg, const char* dropped, Record* record) {
  if (DYOGetLocalRole() != DYO_ROLE_ACTIVE) {
    DYO_ERR("Local role is not active, drop this %s", dropped);
    return false;
  }
  if (msg->dataSize != sizeof(Record)) {
    DYO_ERR("Error input size, expected: %zu, actual: %u", sizeof(Record), msg->dataSize);
    return false;
  }
  std::memcpy(record, msg->data, sizeof *record);
  return true;
}

int WriteLog(const DYO_MSG* msg) {
  DYO_LOG_RECORD r;
  if (!TakeRecord(msg, "log", &r)) return -1;
  Terminate(r.text1);
  Terminate(r.text2);
  Terminate(r.text3);
  Terminate(r.text4);
  Terminate(r.extra);
  if (KIVOLogSet1Imp(r.logType, static_cast<unsigned>(r.level), static_cast<unsigned long>(r.eventId),
                     r.text1, r.text2, r.text3, r.text4, r.extra) < 0) {
    DYO_ERR("Failed to set log, eventID: %lu", static_cast<unsigned long>(r.eventId));
    return -1;
  }
  return 0;
}

int SendNotification(const DYO_MSG* msg) {
  DYO_NOTIFY_RECORD r;
  if (!TakeRecord(msg, "notify", &r)) return -1;
  Terminate(r.tag);
  const int count = std::clamp<int>(r.count, 0, static_cast<int>(std::size(r.params)));
  if (count != r.count) DYO_WARN("Notification pair count %d kept within 0 to %d", r.count, count);
  std::unique_ptr<KLIBC_SZ_HASH, decltype(&KLIBCSzHashFree)> hash(nullptr, &KLIBCSzHashFree);
  if (count > 0) {
    hash.reset(KLIBCSzHashAlloc(static_cast<int>(std::size(r.params))));
    if (!hash) {
      DYO_ERR("Failed to alloc hash for size=%zu", std::size(r.params));
      return -1;
    }
  }
  for (int i = 0; i < count; ++i) {
    DYO_NOTIFY_PARAM& p = r.params[i];
    Terminate(p.key);
    Terminate(p.value);
    if (KLIBCSzHashSetValue(hash.get(), p.key, p.value) != 0) {
      DYO_ERR("Failed to set key(%s), value(%s) pair to pHashParam", p.key, p.value);
      return -1;
    }
  }
  if (KIVOSysNotifySendNotifictionEx(r.tag, hash.get(), r.options) < 0) {
    DYO_ERR("Failed to send system notification, szTag = '%s'", r.tag);
    return -1;
  }
  return 0;
}

// The pattern both share: forward, write on the active partner, and no
// answer is ever expected back.
int ForwardToActive(DYO_MSG* msg, int (*write)(const DYO_MSG*)) {
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      msg->sendToRemote = 1;
      return 0;
    case DYOPass::kPeer:
      return write(msg);
    case DYOPass::kReturn:
      DYO_ERR("Should not receive response");
      return -1;
  }
  return -1;
}

}  // namespace

int DYOHandleSendLogToRemote(DYO_MSG* msg) { return ForwardToActive(msg, WriteLog); }

int DYOHandleSendNotifyDataToRemote(DYO_MSG* msg) { return ForwardToActive(msg, SendNotification); }
