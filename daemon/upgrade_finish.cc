// Finishing an update at the start of the node that installed it.
#include "daemon/upgrade_finish.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/mgr_client.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "node/command_table.h"
#include "node/event_log.h"
#include "node/heartbeat.h"
#include "node/upgrade_info.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/timings.h"

namespace dyo::mgr {
namespace {

namespace timing = dyo::timing;

// A request to this node's manager. The reply's data, when any, goes to
// `reply` (bounded by the request client).
int Send(DYOCmd cmd, bool wait, std::chrono::seconds timeout, const void* data = nullptr, uint32_t size = 0,
         std::string* reply = nullptr) {
  DYO_MGR_REQ req{};
  req.commandType = DYOCmdId(cmd);
  req.waitResponse = wait ? 1 : 0;
  req.timeout = timeout.count();
  req.dataIn = const_cast<void*>(data);
  req.dataInSize = size;
  const int rc = DYOSendReqToMgr(&req);
  if (req.dataOut != nullptr) {
    if (reply != nullptr) reply->assign(static_cast<const char*>(req.dataOut), req.dataOutSize);
    std::free(req.dataOut);
  }
  if (rc != DYO_MGR_REQ_OK) DYO_ERR("Failed to send request: %d", DYOCmdId(cmd));
  return rc;
}

// Ends the partner's update state (an update that needs no boot-device
// rewrite): tried until it gets through, a bounded number of times.
void ClearPartnerUpgradeStatus() {
  for (int i = 1;; ++i) {
    if (Send(DYOCmd::ClearUpgradeStatus, true, timing::kClearUpgradeReplyWait) == DYO_MGR_REQ_OK) return;
    if (i == timing::kUpgradeFinishTries) break;
    DYO_ERR("Failed to clear remote upgrade status, retry %d", i);
    SleepFor(timing::kRetryInterval);
  }
  DYO_ERR("Failed to notify remote to clear upgrade status");
}

bool BootLockRefused() {
  char flag[8] = {};
  return DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_GET_BOOT_LOCK_FAILED, flag, sizeof flag) > 0 &&
         std::strcmp(flag, "yes") == 0;
}

// Whether the node that answers is the partner the configuration names: its
// serial must come back whole and equal the configured one.
bool PartnerIsConfigured() {
  char conf_sn[DYO_MSG_SN_SIZE] = {};
  if (DYOGetRemoteSerialNumber(conf_sn, sizeof conf_sn) != 0 || conf_sn[0] == '\0') {
    DYO_ERR("Failed to set remote SN to ha conf");
    return false;
  }
  std::string reply;
  if (Send(DYOCmd::GetRemoteInfo, true, timing::kRemoteInfoReplyWait, nullptr, 0, &reply) != DYO_MGR_REQ_OK)
    return false;
  if (reply.size() != DYO_MSG_SN_SIZE) {
    DYO_ERR("The input data size is too large");
    return false;
  }
  if (std::string(reply.c_str(), strnlen(reply.data(), reply.size())) != conf_sn) {
    DYO_ERR("Remote is not my partner, stop upgrade remote");
    return false;
  }
  return true;
}

// One try: false when a request failed. `stop` is set when no further try
// may follow.
bool TryPartnerUpgrade(bool* stop) {
  if (BootLockRefused()) {
    *stop = true;
    return false;
  }
  if (!PartnerIsConfigured()) return false;
  if (Send(DYOCmd::UpgradeRemoteSATADOM, true, timing::kRemoteSatadomReplyWait) != DYO_MGR_REQ_OK)
    return false;
  const int32_t no_delay = 0;
  if (Send(DYOCmd::AskHostReboot, false, {}, &no_delay, sizeof no_delay) != DYO_MGR_REQ_OK) return false;
  return Send(DYOCmd::UpgradeTimeout, false, {}) == DYO_MGR_REQ_OK;
}

}  // namespace

int AskPartnerToUpgrade() {
  for (int i = 1;; ++i) {
    bool stop = false;
    if (TryPartnerUpgrade(&stop)) return 0;
    if (stop || i == timing::kUpgradeFinishTries) break;
    DYO_ERR("Failed to ask remote to upgrade, retry %d", i);
    SleepFor(timing::kRetryInterval);
  }
  DYO_ERR("Failed to notify remote to upgrade");
  DYOKivoLogSet(3, DYO_EVENT_UPGRADE_PASSIVE_FAIL, nullptr, nullptr, nullptr, nullptr);
  return -1;
}

void FinishUpgrade(const char* local_sn) {
  DYO_UPGRADE_INFO info{};
  if (DYOGetUpgradeInfo(RootPath(upgrade::kMarker).c_str(), &info) != 0) {
    DYO_ERR("Failed to get upgrade information");
    return;
  }
  if (std::strncmp(info.activeSn, local_sn, sizeof info.activeSn) != 0) {
    // The node that installed did not come back as the active one: its
    // update did not finish.
    DYO_ERR("Failed to finish upgrading");
    DYOKivoLogSet(3, DYO_EVENT_UPGRADE_FAIL, info.activeSn, nullptr, nullptr, nullptr);
    if (DYOClearUpgradeInfo() != 0) DYO_ERR("Failed to do DYOClearUpgradeInfo()");
    return;
  }
  if (info.needUpdateFlash == 0) {
    ClearPartnerUpgradeStatus();
    return;
  }
  if (DYOGetRemoteExpanderHB() == 1) AskPartnerToUpgrade();
}

}  // namespace dyo::mgr
