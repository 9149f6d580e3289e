// The inventory commands of both nodes: UpdateHWInfo (26) brings the two
// nodes' enclosure chains together on the active node, which judges them,
// and hands the judged pair back to the passive node; SetFlagForUpdataHWData
// (39) raises the disks-changed flag on this node or on the partner.
#include <cstdint>
#include <cstring>

#include "core/dyo_types.h"
#include "core/status_queries.h"
#include "node/enc_list_info.h"
#include "node/enc_list_payload.h"
#include "node/hw_info.h"
#include "node/mgr_handlers.h"
#include "platform/log.h"

namespace {

using dyo::hw::kOneRecord;
using dyo::hw::kTwoRecords;
using dyo::hw::PutRecords;
using dyo::hw::RecordPair;
using dyo::hw::TakePair;

// A scan of this node's chain with the slots and the used-disk accounting.
bool ScanLocal(DYO_ENC_LIST_INFO* record) {
  *record = {};
  if (DYOHWGetLocalEncList(record, DYO_HW_SCAN_SLOTS | DYO_HW_SCAN_USED_DISKS) != 0) {
    DYO_ERR("Failed to get local enc list");
    return false;
  }
  return true;
}

// Without the partner on the network the active or junior node judges its own
// chain alone; any other node cannot do anything.
int UpdateAlone(int role) {
  if (role != DYO_ROLE_ACTIVE && role != DYO_ROLE_JUNIOR) {
    DYO_ERR("Enc change cmd from passive, but remote cant be reached by net");
    return -1;
  }
  DYO_ENC_LIST_INFO local{};
  if (!ScanLocal(&local)) return -1;
  if (DYOHWValidateNewEncList(DYO_NODE_LOCAL, &local) != 0) DYO_NOTICE("Failed to set enc list");
  return 0;
}

int UpdateOriginActive(DYO_MSG* msg) {
  DYO_ENC_LIST_INFO local{}, remote{};
  if (!ScanLocal(&local)) return -1;
  if (DYOHWValidateNewEncList(DYO_NODE_LOCAL, &local) != 0) {
    DYO_ERR("Failed to set enc list");
    return -1;
  }
  if (DYOHWReadEncList(DYO_NODE_REMOTE, &remote) != 0) {
    DYO_ERR("Failed to read remtoe enc list");
    return -1;
  }
  PutRecords(msg, &local, &remote);
  msg->sendToRemote = 1;
  return 0;
}

int UpdateOriginPassive(DYO_MSG* msg) {
  DYO_ENC_LIST_INFO local{};
  if (!ScanLocal(&local)) return -1;
  PutRecords(msg, &local, nullptr);
  msg->sendToRemote = 1;
  return 0;
}

// The active node judges the passive node's chain and answers with the judged
// chain and its own stored one.
int UpdatePeerActive(DYO_MSG* msg) {
  if (msg->dataSize != kOneRecord) {
    DYO_ERR("Bad input size");
    return -1;
  }
  RecordPair p = TakePair(msg);
  if (DYOHWValidateNewEncList(DYO_NODE_REMOTE, &p.first) != 0) {
    DYO_ERR("Failed to set enc list");
    return -1;
  }
  if (DYOHWGetLocalEncList(&p.second, DYO_HW_SCAN_CHECK) != 0) {
    DYO_ERR("Failed to get local enc list");
    return -1;
  }
  PutRecords(msg, &p.first, &p.second);
  return 0;
}

// The passive node stores a pair the active node judged: `node_type` names
// whose chain comes first, seen from here.
int StoreJudgedPair(DYO_MSG* msg, int node_type, const char* failure) {
  if (msg->dataSize != kTwoRecords) {
    DYO_ERR("Bad input size");
    return -1;
  }
  RecordPair p = TakePair(msg);
  if (DYOHWSaveValidateResult(node_type, &p.first, &p.second) != 0) {
    DYO_ERR("%s", failure);
    return -1;
  }
  return 0;
}

// The 4-byte target of command 39: 2 this node, 4 the partner.
bool TargetOf(const DYO_MSG* msg, int32_t* target) {
  if (msg->dataSize != sizeof *target) return false;
  std::memcpy(target, msg->data, sizeof *target);
  return true;
}

int RaiseDiskChange() {
  if (DYOHWSetDiskChange() != 0) {
    DYO_ERR("Failed to set disk changed");
    return -1;
  }
  return 0;
}

}  // namespace

int DYOHandleUpdateHWInfo(DYO_MSG* msg) {
  if (msg == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  const int role = DYOGetLocalRole();
  const DYOPass pass = DYOMsgPass(msg);
  if (pass == DYOPass::kOrigin && !DYOIsRemoteAliveByNet()) return UpdateAlone(role);
  if (DYOGetRemoteRole() == DYO_ROLE_UNKNOWN) {
    DYO_ERR("The partner's role is not known");
    return -1;
  }
  const bool active = role == DYO_ROLE_ACTIVE;
  switch (pass) {
    case DYOPass::kOrigin:
      return active ? UpdateOriginActive(msg) : UpdateOriginPassive(msg);
    case DYOPass::kPeer:
      return active ? UpdatePeerActive(msg)
                    : StoreJudgedPair(msg, DYO_NODE_REMOTE, "Failed to save enc list");
    case DYOPass::kReturn:
      if (DYOPartnerOutcome(msg) != 0) return -1;
      return active ? 0 : StoreJudgedPair(msg, DYO_NODE_LOCAL, "Failed to set validate result");
  }
  return -1;
}

int DYOHandleSetFlagForUpdataHWData(DYO_MSG* msg) {
  int32_t target = 0;
  if (msg == nullptr || !TargetOf(msg, &target)) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  if (target == DYO_NODE_REMOTE && !DYOIsRemoteAliveByNet()) {
    DYO_ERR("Calling update hw data when remote is not alive. role: %d", DYOGetLocalRole());
    return -1;
  }
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      if (target == DYO_NODE_LOCAL) return RaiseDiskChange();
      if (target == DYO_NODE_REMOTE) {
        msg->sendToRemote = 1;
        return 0;
      }
      DYO_ERR("Bad parameter");
      return -1;
    case DYOPass::kPeer:
      if (target != DYO_NODE_REMOTE) {
        DYO_ERR("Get set changed flag on remote, But this message not for me.");
        return -1;
      }
      return RaiseDiskChange();
    case DYOPass::kReturn:
      return DYOPartnerOutcome(msg);
  }
  return -1;
}

int DYOUpdateRemoteHWInfo(DYO_MSG* msg) {
  if (msg == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  if (!DYOIsRemoteAliveByNet()) {
    DYO_ERR("Can't communicate with remote by network");
    return -1;
  }
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      msg->sendToRemote = 1;
      return 0;
    case DYOPass::kPeer:
      if (DYOHWRefreshHWInfo(1) != 0) {
        DYO_ERR("Failed to update hw info.");
        return -1;
      }
      return 0;
    case DYOPass::kReturn:
      return DYOPartnerOutcome(msg);
  }
  return -1;
}
