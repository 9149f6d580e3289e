// The side of the node under recovery: apply what the partner handed over
// (boot flash image, array identities) and tell the partner it succeeded.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/mgr_client.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "node/command_table.h"
#include "node/md_uuid.h"
#include "node/recover_internal.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timings.h"

namespace {

constexpr char kRecoverArchive[] = "/tmp/dyo/dyo_recover.tgz";

// Writes the partner's boot flash image onto this node's boot flash.
int OverrideBootFlash() {
  DYO_NOTICE("Start to override image in SATADOM");
  char ip[20] = {};
  if (DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_CURRENT_COMM_IP, ip, sizeof ip) != 1 || ip[0] == '\0') {
    DYO_ERR("Failed to get ip that communicate with remote");
    return -1;
  }
  if (dyo::recover::RecoverArchiveUnavailable("receive the recover archive") != 0) {
    DYO_ERR("Failed to receive recover file from remote");
    return -1;
  }
  return 0;
}

// A stale or partial archive never stays behind.
void RemoveRecoverArchive() {
  const std::string path = dyo::RootPath(kRecoverArchive);
  if (unlink(path.c_str()) != 0 && errno != ENOENT) DYO_ERR("Failed to remove file(%s)", "dyo_recover.tgz");
}

int ApplyRecovery(const DYO_AUTO_RECOVER_ARG& arg) {
  if (arg.needOverride != 0 && OverrideBootFlash() != 0) return -1;
  // The identities come from the partner: only their bounded text is used.
  char md0[DYO_MD_UUID_SIZE] = {}, md1[DYO_MD_UUID_SIZE] = {};
  std::memcpy(md0, arg.md0Uuid, sizeof md0 - 1);
  std::memcpy(md1, arg.md1Uuid, sizeof md1 - 1);
  if (KIVODYOSetMDUUIDToSATADOM(md0, md1) != 0) {
    DYO_ERR("Failed to set md uuid to SATADOM");
    return -1;
  }
  return 0;
}

}  // namespace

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
