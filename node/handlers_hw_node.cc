// The node facts commands: SyncEncFanStatus (27) brings both nodes' fans,
// power supplies and temperatures together on both nodes, LoadNodeInfo (33)
// answers the summary of the node that has the wanted role, here or on the
// partner.
#include <cstdint>
#include <cstring>

#include "core/dyo_types.h"
#include "core/status_queries.h"
#include "node/enc_list_judge.h"
#include "node/enc_list_payload.h"
#include "node/hw_info.h"
#include "node/md_info.h"
#include "node/mgr_handlers.h"
#include "platform/log.h"

namespace {

using dyo::hw::kOneRecord;
using dyo::hw::kTwoRecords;

bool ReadFans(DYO_ENC_LIST_INFO* record) {
  *record = {};
  if (DYOHWGetLocalEncList(record, DYO_HW_SCAN_FAN_POWER) != 0) {
    DYO_ERR("Failed to get ui information");
    return false;
  }
  return true;
}

// Stores this node's and the partner's view; a failure is only logged.
void StoreFans(const DYO_ENC_LIST_INFO* local, const DYO_ENC_LIST_INFO* remote) {
  if (DYOHWWriteFanPowerStatus(local, remote) != 0) DYO_ERR("Failed to write fan status");
}

int SyncOrigin(DYO_MSG* msg) {
  if (DYOGetLocalRole() != DYO_ROLE_ACTIVE) {
    DYO_ERR("Call sync fan on non-active");
    return -1;
  }
  std::memset(msg->data, 0, kTwoRecords);
  msg->dataSize = 0;
  DYO_ENC_LIST_INFO local{};
  if (!ReadFans(&local)) return -1;
  std::memcpy(msg->data, &local, kOneRecord);
  if (DYOIsRemoteAliveByNet()) {
    msg->dataSize = kOneRecord;
    msg->sendToRemote = 1;
    StoreFans(&local, nullptr);  // the partner's view comes with the answer
  } else {
    const DYO_ENC_LIST_INFO none{};
    StoreFans(&local, &none);  // no view of the partner
  }
  return 0;
}

// The passive node adds its own view to the active node's.
int SyncPeer(DYO_MSG* msg) {
  if (msg->dataSize != kOneRecord) {
    DYO_ERR("Bad input size");
    return -1;
  }
  dyo::hw::RecordPair p = dyo::hw::TakePair(msg);
  dyo::hw::BoundEncList(&p.first);
  if (!ReadFans(&p.second)) return -1;
  StoreFans(&p.second, &p.first);
  dyo::hw::PutRecords(msg, &p.first, &p.second);
  return 0;
}

int SyncReturn(const DYO_MSG* msg) {
  if (msg->result != 1 || msg->dataSize != kTwoRecords) {
    DYO_ERR("Bad input size");
    return -1;
  }
  dyo::hw::RecordPair p = dyo::hw::TakePair(msg);
  dyo::hw::BoundEncList(&p.first);
  dyo::hw::BoundEncList(&p.second);
  StoreFans(&p.first, &p.second);
  return 0;
}

int AnswerSummary(DYO_MSG* msg) {
  DYO_NODE_INFO_UI info{};
  if (DYOHWLoadNodeInfoUI(&info) < 0) {
    DYO_ERR("Failed to load node info");
    return -1;
  }
  std::memcpy(msg->data, &info, sizeof info);
  msg->dataSize = sizeof info;
  return 0;
}

// The role a record asks for: the request's payload, or the role in an
// answered summary.
int32_t WantedRole(const DYO_MSG* msg) {
  int32_t role = 0;
  if (msg->dataSize >= sizeof role) std::memcpy(&role, msg->data, sizeof role);
  return role;
}

}  // namespace

int DYOHandleSyncEncFanStatus(DYO_MSG* msg) {
  if (msg == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      return SyncOrigin(msg);
    case DYOPass::kPeer:
      return SyncPeer(msg);
    case DYOPass::kReturn:
      return SyncReturn(msg);
  }
  return -1;
}

int DYOHandleLoadNodeInfo(DYO_MSG* msg) {
  if (msg == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  const DYOPass pass = DYOMsgPass(msg);
  const int32_t wanted = WantedRole(msg);
  if (pass != DYOPass::kReturn &&
      (msg->dataSize != sizeof wanted || (wanted != DYO_ROLE_ACTIVE && wanted != DYO_ROLE_PASSIVE))) {
    DYO_ERR("Bad paramter, role:%d", wanted);
    return -1;
  }
  const int role = DYOGetLocalRole();
  if (!DYOIsRemoteHandlerReadyAndCommNormal()) {
    if (pass == DYOPass::kPeer) {
      DYO_ERR("Get remote msg, but local mark net is not ok.");
      return -1;
    }
    if (role != wanted) {
      if (pass == DYOPass::kOrigin)
        DYO_ERR("Failed to send req to remote for loading remote node info, role = %d", wanted);
      else
        DYO_ERR("Unknown error at DYOHandleLoadNodeInfo, role = %d", wanted);
      return -1;
    }
    return AnswerSummary(msg);
  }
  if (pass == DYOPass::kReturn) return msg->result == 1 && msg->dataSize == sizeof(DYO_NODE_INFO_UI) ? 0 : -1;
  if (role == wanted || (role == DYO_ROLE_JUNIOR && wanted == DYO_ROLE_PASSIVE)) return AnswerSummary(msg);
  if (pass == DYOPass::kOrigin) {
    msg->sendToRemote = 1;
    return 0;
  }
  DYO_ERR("No such role on local and remote: %d %d", role, wanted);
  return -1;
}
