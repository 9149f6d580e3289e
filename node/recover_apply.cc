// The side of the node under recovery: apply what the partner handed over
// (boot flash image, array identities) and tell the partner it succeeded.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/mgr_client.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "node/command_table.h"
#include "node/file_transfer.h"
#include "node/md_uuid.h"
#include "node/recover_archive.h"
#include "node/recover_internal.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timings.h"

namespace {

// Fetches the partner's recover archive and rewrites this node's boot flash
// from it, holding the recover lock from the download to the end of the
// rewrite so that no other recovery, build or rewrite runs in between.
int OverrideBootFlash() {
  DYO_NOTICE("Start to override image in SATADOM");
  const auto lock = dyo::recover::TakeRecoverLock();
  if (!lock) return -1;
  const auto address = dyo::transfer::PartnerAddress();
  if (!address || address->empty()) {
    DYO_ERR("Failed to get ip that communicate with remote");
    return -1;
  }
  if (DYOClientToReceiveFileFromRemote(address->c_str(), dyo::recover::kRecoverArchive) != 0) {
    DYO_ERR("Failed to receive recover file from remote");
    return -1;
  }
  if (!dyo::recover::OverrideBootDevice(dyo::RootPath(dyo::recover::kRecoverArchive))) {
    DYO_ERR("Failed to override image in SATADOM");
    return -1;
  }
  return 0;
}

// A stale or partial archive never stays behind.
void RemoveRecoverArchive() {
  const std::string path = dyo::RootPath(dyo::recover::kRecoverArchive);
  if (unlink(path.c_str()) != 0 && errno != ENOENT) DYO_ERR("Failed to remove file(%s)", "dyo_recover.tgz");
}

int ApplyRecovery(const DYO_AUTO_RECOVER_ARG& arg) {
  // The identities come from the partner and end up on the boot flash: both
  // are checked before anything is written.
  char md0[DYO_MD_UUID_SIZE] = {}, md1[DYO_MD_UUID_SIZE] = {};
  std::memcpy(md0, arg.md0Uuid, sizeof md0 - 1);
  std::memcpy(md1, arg.md1Uuid, sizeof md1 - 1);
  if (!dyo::recover::WellFormedMdUuid(md0) || !dyo::recover::WellFormedMdUuid(md1)) {
    DYO_ERR("Refusing malformed md uuids from the partner");
    return -1;
  }
  if (arg.needOverride != 0 && OverrideBootFlash() != 0) return -1;
  if (KIVODYOSetMDUUIDToSATADOM(md0, md1) != 0) {
    DYO_ERR("Failed to set md uuid to SATADOM");
    return -1;
  }
  return 0;
}

}  // namespace

bool dyo::recover::WellFormedMdUuid(const char* text) {
  // Four groups of eight hexadecimal digits joined by ':', as the array tool
  // prints an array's uuid.
  constexpr size_t kGroups = 4, kDigits = 8;
  const size_t length = strnlen(text, DYO_MD_UUID_SIZE);
  if (length != kGroups * kDigits + kGroups - 1) return false;
  for (size_t i = 0; i < length; ++i) {
    const bool colon = i % (kDigits + 1) == kDigits;
    if (colon ? text[i] != ':' : std::isxdigit(static_cast<unsigned char>(text[i])) == 0) return false;
  }
  return true;
}

extern "C" int DYOHandleAutoRecover(DYO_AUTO_RECOVER_ARG arg) {
  const int ret = ApplyRecovery(arg);
  RemoveRecoverArchive();
  return ret;
}

extern "C" int NotifyRecoverSuccess(void) {
  DYO_NODE_IDENTITY record{};
  if (!dyo::recover::FillLocalIdentity(&record, dyo::recover::kMacList | dyo::recover::kRole)) return -1;
  DYO_MGR_REQ req{};
  req.commandType = DYOCmdId(DYOCmd::AutoRecoverSuccess);
  req.dataIn = &record;
  req.dataInSize = sizeof record;
  req.waitResponse = 1;
  req.timeout = dyo::timing::kRecoverNotifyReplyWait.count();
  const int ret = DYOSendReqToMgr(&req);
  free(req.dataOut);
  if (ret != 0) {
    DYO_ERR("Failed to send request: %d", static_cast<int>(DYOCmdId(DYOCmd::AutoRecoverSuccess)));
    return -1;
  }
  return 0;
}
