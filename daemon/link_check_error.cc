// The link check's error record: the first error of a pass, the file that
// keeps the last one, the partner's copy, and the enclosure id it watches.
#include <cstring>
#include <string>

#include "core/kv_file.h"
#include "core/status_queries.h"
#include "daemon/boot_record.h"
#include "daemon/link_check.h"
#include "node/heartbeat.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

// The path is resolved through dyo::RootPath on every write, so the file lands under whatever root
// the process runs with.
constexpr char kCheckLinkError[] = "/tmp/dyo/CheckLink.error";
constexpr char kCheckLinkErrorKey[] = "CheckLinkError";
// Both the comparison and the copy in CheckEnclosureIDChanged use this size, so the caller's
// `remembered` buffer must hold at least 32 bytes.
constexpr size_t kEnclosureIdSize = 32;

}  // namespace

// A non-null *slot makes the call do nothing, so only the first error of a pass is recorded; a
// second error such as "EnclosureSNIsEmpty" after "NoEnclosure" leaves
// CheckLinkError="NoEnclosure" in the file. A failed write is only logged, and the result is 0
// either way.
int DYOSetBootError(const char** slot, const char* name) {
  if (slot == nullptr || name == nullptr || *slot != nullptr) return 0;
  *slot = name;
  const std::string path = dyo::RootPath(kCheckLinkError);
  if (KLIBCFileSetKeyValue(path.c_str(), kCheckLinkErrorKey, name, "%s=\"%s\"\n") < 0)
    DYO_ERR("Failed to set key value to %s, %s=%s", kCheckLinkError, kCheckLinkErrorKey, name);
  return 0;
}

int DYOChkLinkSendBootError(const char* name) {
  if (!DYOIsRemoteAliveByNet()) return 0;
  // The size counts the terminating NUL, so "NoEnclosure" goes out as 12 bytes; a null name sends
  // an empty payload, which clears the partner's copy.
  const uint32_t size = name != nullptr ? static_cast<uint32_t>(strlen(name) + 1) : 0;
  const auto msg =
      dyo::boot::NewPeerRequest(DYOCmd::SendBootErrorMsg, "SEND_BOOT_ERROR_TO_REMOTE", false, name, size);
  if (!msg || !dyo::boot::SendToPartner(*msg)) return -1;
  return 1;
}

int dyo::linkcheck::CheckEnclosureIDChanged(char* remembered,
                                            const std::function<int(char*, int)>& enclosureId) {
  char id[kEnclosureIdSize] = {};
  if (!enclosureId || enclosureId(id, sizeof id) != 0) {
    DYO_ERR("Failed to get enclosure id");
    return -1;
  }
  // Terminating the last byte keeps the %s log and strncmp inside the buffer even when enclosureId
  // fills all 32 bytes.
  id[sizeof id - 1] = '\0';
  if (std::strncmp(id, remembered, kEnclosureIdSize) != 0) {
    DYO_NOTICE("Local enclosure id is '%s'", id);
    // All 32 bytes are copied, zero padding included, so the next comparison sees exactly this id.
    std::memcpy(remembered, id, sizeof id);
  }
  return 0;
}

int CheckEnclosureIDChanged(char* remembered) {
  return dyo::linkcheck::CheckEnclosureIDChanged(remembered, DYOGetEnclosureID);
}
