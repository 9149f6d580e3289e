// The notification of a cluster event: its mail tag from the event table and
// the parameters the mail and desktop texts name (both serials, the title,
// and the reason of a takeover or switchover).
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/kv_file.h"
#include "node/event_log.h"
#include "platform/log.h"
#include "platform/notify.h"
#include "platform/sz_hash.h"

namespace {

constexpr int kHashEntries = 1024;
constexpr size_t kSerialSize = 64;
constexpr size_t kReasonSize = 1024;
constexpr char kTakeoverReason[] = "Active Host Failed";

using HashPtr = std::unique_ptr<KLIBC_SZ_HASH, decltype(&KLIBCSzHashFree)>;

// The serial of `nodeType` from ha.conf; empty when it cannot be read.
bool ReadSerial(int nodeType, char (&sn)[kSerialSize]) {
  const bool ok = DYOGetHAConf(nodeType, DYO_CONF_SN, sn, sizeof sn) == 1;
  if (!ok) sn[0] = '\0';
  sn[sizeof sn - 1] = '\0';
  return ok;
}

void SetDesktopValue(KLIBC_SZ_HASH* hash, const char* key, const char* value) {
  if (KLIBCSzHashSetValue(hash, key, value) != 0) {
    DYO_ERR("Failed to set value %s[0x%04X %s:%d]", key, static_cast<unsigned>(KLIBCErrGet()),
            KLIBCErrorGetFile(), KLIBCErrorGetLine());
  }
}

void SetReason(KLIBC_SZ_HASH* hash, unsigned long eventId, const char* reason) {
  char text[kReasonSize] = {};
  if (eventId == DYO_EVENT_TAKEOVER) {
    std::snprintf(text, sizeof text, "%s", kTakeoverReason);
  } else if (eventId == DYO_EVENT_SWITCHOVER) {
    if (reason == nullptr) {
      DYO_ERR("Error: No switchover reason here.");
      return;
    }
    std::snprintf(text, sizeof text, "%s", reason);
  } else {
    return;
  }
  if (KLIBCSzHashSetValue(hash, "%HA_FAILOVER_REASON%", text) != 0) DYO_ERR("Failed to set value to hash");
}

}  // namespace

extern "C" int DYOSendNotification(unsigned long eventId, const char*, const char* reason, const char*,
                                   const char*) {
  // Freed on every path, failed sends included: the callers are long-lived.
  const HashPtr hash(KLIBCSzHashAlloc(kHashEntries), &KLIBCSzHashFree);
  if (!hash) {
    DYO_ERR("alloc failed");
    return -1;
  }
  const char* tag = DYOEventMailTag(eventId);
  if (tag == nullptr) {
    DYO_ERR("No mailtag in mailtag mapping. EvnetID: 0x%lx", eventId);
    return -1;
  }

  char local_sn[kSerialSize];
  if (!ReadSerial(DYO_NODE_LOCAL, local_sn)) DYO_ERR("Get local sn failed");
  if (KLIBCSzHashSetValue(hash.get(), "%HA_LOCAL_HOST_SN%", local_sn) != 0) {
    DYO_ERR("Failed to set hash value for local sn");
  }
  char remote_sn[kSerialSize];
  ReadSerial(DYO_NODE_REMOTE, remote_sn);
  if (KLIBCSzHashSetValue(hash.get(), "%HA_REMOTE_HOST_SN%", remote_sn) != 0) {
    DYO_ERR("Failed to set hash value for remote sn");
  }
  SetDesktopValue(hash.get(), "DESKTOP_NOTIFY_TITLE", "uicommon:name");
  SetDesktopValue(hash.get(), "DESKTOP_NOTIFY_CLASSNAME", "KIVO.UIX.DYO.Instance");
  SetReason(hash.get(), eventId, reason);

  if (KIVOSysNotifySendNotifiction(tag, hash.get()) != 0) {
    DYO_ERR("Failed to send mailtag");
    return -1;
  }
  return 0;
}
