// The status and configuration exchange with the partner: fetching the
// partner's status block (AskStatusForLocalInitialization), pushing this
// node's (SendStatusToRemote), bringing the active node's configuration block
// to the passive node (SyncHAConfFromActiveToPassive), and keeping the
// partner's boot errors (SendBootErrorMsg).
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/peer_text.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "core/status_sync.h"
#include "node/mgr_handlers.h"
#include "platform/log.h"

namespace {

// The longest boot-error text kept from the partner; the link check sends
// short names.
constexpr size_t kBootErrorMax = 255;

bool PartnerReachable() {
  if (DYOIsRemoteAliveByNet()) return true;
  DYO_ERR("Can't communicate with remote by network");
  return false;
}

// Fills a block with `fill` and puts it into the record as its data.
template <typename Block, typename Fill>
int PutBlock(DYO_MSG* msg, Fill fill) {
  Block block{};
  if (fill(&block) != 0) {
    DYO_ERR("Failed to get sync status");
    return -1;
  }
  std::memcpy(msg->data, &block, sizeof block);
  msg->dataSize = sizeof block;
  return 0;
}

// Hands the block the record carries to `store`. A block from the partner is
// taken only whole.
template <typename Block, typename Store>
int StoreBlock(const DYO_MSG* msg, Store store, const char* error) {
  if (msg->dataSize != sizeof(Block)) {
    DYO_ERR("Error input size, expected: %zu, actual: %u", sizeof(Block), msg->dataSize);
    return -1;
  }
  Block block;
  std::memcpy(&block, msg->data, sizeof block);
  if (store(&block) != 0) {
    DYO_ERR("%s", error);
    return -1;
  }
  return 0;
}

int PutLocalStatus(DYO_MSG* msg) {
  return PutBlock<DYO_SYNC_STATUS>(msg,
                                   [](DYO_SYNC_STATUS* b) { return DYOGetSyncHAStatus(DYO_NODE_LOCAL, b); });
}

int StorePartnerStatus(const DYO_MSG* msg) {
  return StoreBlock<DYO_SYNC_STATUS>(
      msg, [](const DYO_SYNC_STATUS* b) { return DYOSetSyncHAStatus(DYO_NODE_REMOTE, b); },
      "Failed to set sync status");
}

// The active node's configuration block.
int PutLocalConf(DYO_MSG* msg) { return PutBlock<DYO_SYNC_CONF>(msg, DYOGetSyncHAConf); }

int ApplyPartnerConf(const DYO_MSG* msg) {
  return StoreBlock<DYO_SYNC_CONF>(msg, DYOSetSyncHAConf, "Failed to set sync conf");
}

// The partner's boot-error text, or none: it clears the stored one.
int RecordPartnerBootError(const DYO_MSG* msg) {
  if (DYOGetLocalRole() == DYO_ROLE_UNKNOWN) return -1;
  const size_t size = std::min<size_t>(msg->dataSize, sizeof msg->data);
  const std::string text = dyo::peer::Text(std::string_view(msg->data, size), kBootErrorMax);
  if (text.empty()) {
    if (DYORemoveHAStatus(DYO_NODE_REMOTE, DYO_STATUS_BOOT_ERROR) != 0) {
      DYO_ERR("Failed to remove boot errors");
      return -1;
    }
    return 0;
  }
  if (DYOSetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_BOOT_ERROR, text.c_str()) != 0) {
    DYO_ERR("Failed to set remote boot errors.");
    return -1;
  }
  return 0;
}

}  // namespace

int DYOHandleAskStatusForLocalInitialization(DYO_MSG* msg) {
  if (!PartnerReachable()) return -1;
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      msg->sendToRemote = 1;
      return 0;
    case DYOPass::kPeer:
      return PutLocalStatus(msg);
    case DYOPass::kReturn:
      // A refusal or a record failed back by the link carries no status:
      // the stored one stays as it is.
      if (DYOPartnerOutcome(msg) != 0) {
        DYO_ERR("Remote did not send its status");
        return -1;
      }
      if (StorePartnerStatus(msg) != 0) return -1;
      msg->dataSize = 0;
      return 0;
  }
  return -1;
}

int DYOHandleSendStatusToRemote(DYO_MSG* msg) {
  if (!PartnerReachable()) return -1;
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      if (PutLocalStatus(msg) != 0) return -1;
      msg->sendToRemote = 1;
      return 0;
    case DYOPass::kPeer:
      return StorePartnerStatus(msg);
    case DYOPass::kReturn:
      // Delivered only when the partner stored it; otherwise the status
      // stays owed and is sent again.
      msg->dataSize = 0;
      return DYOPartnerOutcome(msg);
  }
  return -1;
}

int DYOHandleSyncHAConfFromActiveToPassive(DYO_MSG* msg) {
  if (!PartnerReachable()) return -1;
  const bool active = DYOGetLocalRole() == DYO_ROLE_ACTIVE;
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      std::memset(msg->data, 0, sizeof(DYO_SYNC_CONF));
      msg->dataSize = 0;
      if (active && PutLocalConf(msg) != 0) return -1;
      msg->sendToRemote = 1;
      return 0;
    case DYOPass::kPeer:
      return active ? PutLocalConf(msg) : ApplyPartnerConf(msg);
    case DYOPass::kReturn:
      if (DYOPartnerOutcome(msg) != 0) {
        DYO_ERR("Failed to initial ha.conf");
        return -1;
      }
      if (!active && ApplyPartnerConf(msg) != 0) return -1;
      msg->dataSize = 0;
      return 0;
  }
  return -1;
}

int DYOHandleSendBootErrorMsg(DYO_MSG* msg) {
  if (!DYOIsRemoteAliveByNet()) return -1;
  if (DYOMsgPass(msg) == DYOPass::kPeer) return RecordPartnerBootError(msg);
  return DYOHandlePassThrough(msg);
}
