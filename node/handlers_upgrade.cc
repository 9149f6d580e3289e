// The update commands: the start of an update on the installing node (17),
// its failure (18), the rewrite of the partner's boot device from the
// installing node's recover archive (19) and the end of the update state on
// the partner (51).
// Every failure reloads the runtime status of both nodes, so that a failed
// attempt never leaves the upgrade operation behind; a failed start also
// removes the upgrade marker it wrote.
#include <cstring>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/mgr_client.h"
#include "core/status_queries.h"
#include "daemon/lib/runtime_status.h"
#include "node/command_table.h"
#include "node/file_transfer.h"
#include "node/mgr_handlers.h"
#include "node/recover_archive.h"
#include "node/upgrade_info.h"
#include "platform/log.h"

namespace {

// Reloads both runtime statuses after a failure; -1.
int Failed() {
  if (DYOReloadRuntimeStatus() != 0) DYO_ERR("Failed to reload runtime status");
  if (DYOReloadRemoteRuntimeStatus() != 0) DYO_ERR("Failed to reload remote runtime status");
  return -1;
}

// A failed start: the marker goes too, so the restarted node does not take
// the update for its own.
int StartFailed() {
  if (DYOClearUpgradeInfo() != 0) DYO_ERR("Failed to do DYOClearUpgradeInfo()");
  return Failed();
}

// The partner is seen on the expander: the command goes on to it.
void ForwardWhenPartnerSeen(DYO_MSG* msg) {
  if (DYOIsRemoteAliveByExpanderHB() == 1) msg->sendToRemote = 1;
}

int UpgradeOrigin(DYO_MSG* msg) {
  if (msg->dataSize != sizeof(DYO_UPGRADE_INFO)) {
    DYO_ERR("The output data size is not matched");
    return Failed();
  }
  DYO_UPGRADE_INFO info{};
  std::memcpy(&info, msg->data, sizeof info);
  // A record that cannot become the marker is refused before either node
  // is marked.
  if (!dyo::upgrade::IsWellFormed(info)) {
    DYO_ERR("Bad upgrade record");
    return StartFailed();
  }
  if (DYOSetRuntimeStatus(DYO_OP_UPGRADE) != 0) {
    DYO_ERR("Failed to set ha runtime status");
    return Failed();
  }
  if (DYOSetRemoteRuntimeStatus(DYO_OP_UPGRADE) != 0) DYO_ERR("Failed to set remote ha runtime status");
  if (!dyo::upgrade::WriteUpgradeInfo(info)) {
    DYO_ERR("Failed to initialize upgrade info");
    return StartFailed();
  }
  ForwardWhenPartnerSeen(msg);
  return 0;
}

// The partner starts its watch of the update (the state controller).
int StartUpgradeWatch() {
  DYO_MGR_REQ req{};
  req.commandType = DYOCmdId(DYOCmd::UpgradeTimeout);
  if (DYOSendReqToMgr(&req) != DYO_MGR_REQ_OK) {
    DYO_ERR("Failed to send request: %d", static_cast<int>(req.commandType));
    return -1;
  }
  return 0;
}

// The installing node serves its recover archive; the listening socket is
// ready before this returns, so the partner may connect at once.
int RemoteSatadomOrigin(DYO_MSG* msg) {
  if (SendRecoverFileToRemoteNoWait() != 0) {
    DYO_ERR("Failed to send recover file to remote");
    return Failed();
  }
  if (DYOSetRuntimeStatus(DYO_OP_REMOTE_SATADOM_UPGRADE) != 0) DYO_ERR("Failed to set upgrade status");
  if (DYOSetRemoteRuntimeStatus(DYO_OP_REMOTE_SATADOM_UPGRADE) != 0)
    DYO_ERR("Failed to set remote upgrade status");
  msg->sendToRemote = 1;
  return 0;
}

// The partner fetches the archive from the installing node and rewrites its
// own boot device from it.
int RemoteSatadomPeer() {
  DYO_NOTICE("Start to update image in SATADOM");
  const auto address = dyo::transfer::PartnerAddress();
  if (!address || address->empty()) {
    DYO_ERR("Failed to get ip that communicate with remote");
    return Failed();
  }
  if (DYOClientToReceiveFileFromRemote(address->c_str(), dyo::recover::kRecoverArchive) != 0) {
    DYO_ERR("Failed to receive recover file from remote");
    return Failed();
  }
  if (DYOOverrideSATADOM() != 0) {
    DYO_ERR("Failed to override image in SATADOM");
    return Failed();
  }
  return 0;
}

// The partner's side of 18 and 51: its operation ends.
int ResetOnPeer() {
  if (DYOReloadRuntimeStatus() != 0) {
    DYO_ERR("Failed to reset ha runtime status");
    return -1;
  }
  return 0;
}

}  // namespace

int DYOHandleUpgrade(DYO_MSG* msg) {
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      return UpgradeOrigin(msg);
    case DYOPass::kPeer:
      return StartUpgradeWatch() == 0 ? 0 : Failed();
    case DYOPass::kReturn:
      return DYOPartnerOutcome(msg) == 0 ? 0 : StartFailed();
  }
  return -1;
}

int DYOHandleUpgradeFail(DYO_MSG* msg) {
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin: {
      // The marker goes even when the reload fails: the update did not happen.
      const bool reset = DYOReloadRuntimeStatus() == 0;
      if (DYOClearUpgradeInfo() != 0) DYO_ERR("Failed to do DYOClearUpgradeInfo()");
      if (!reset) {
        DYO_ERR("Failed to reset ha runtime status");
        return Failed();
      }
      ForwardWhenPartnerSeen(msg);
      return 0;
    }
    case DYOPass::kPeer:
      return ResetOnPeer() == 0 ? 0 : Failed();
    case DYOPass::kReturn:
      return DYOPartnerOutcome(msg) == 0 ? 0 : Failed();
  }
  return -1;
}

int DYOHandleClearUpgradeStatus(DYO_MSG* msg) {
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      ForwardWhenPartnerSeen(msg);
      return 0;
    case DYOPass::kPeer:
      return ResetOnPeer() == 0 ? 0 : Failed();
    case DYOPass::kReturn:
      return DYOPartnerOutcome(msg) == 0 ? 0 : Failed();
  }
  return -1;
}

int DYOHandleUpgradeRemoteSATADOM(DYO_MSG* msg) {
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      return RemoteSatadomOrigin(msg);
    case DYOPass::kPeer:
      return RemoteSatadomPeer();
    case DYOPass::kReturn:
      return DYOPartnerOutcome(msg) == 0 ? 0 : Failed();
  }
  return -1;
}
