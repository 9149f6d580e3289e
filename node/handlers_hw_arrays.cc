// The array inventory commands: UpdateSpaceRAID (24) copies the active
// node's storage-space array list to the passive node, UpdateMDInfo (25) its
// array records with the chain they were recorded against. The passive node
// asks, the active node answers; or the active node sends after a change.
//
// Without the partner on the network the active (or junior) node succeeds
// alone: command 24 then answers with an empty payload, so its requester can
// tell that nothing was delivered (a delivered text comes back as the
// partner's 11700-byte answer).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/dyo_types.h"
#include "core/status_queries.h"
#include "node/disk_reserve.h"
#include "node/hw_info.h"
#include "node/md_info.h"
#include "node/md_sections.h"
#include "node/mgr_handlers.h"
#include "platform/log.h"

namespace {

// What the active or junior node does alone for a command (a passive node
// cannot do anything without its partner).
bool MayWorkAlone(int role) {
  if (role == DYO_ROLE_ACTIVE || role == DYO_ROLE_JUNIOR) return true;
  DYO_ERR("Passive call initial hw info but no remote");
  return false;
}

// The payload of command 24: the "AllSpaceRAID" text in its fixed field.
int LoadSpaceText(DYO_MSG* msg) {
  std::memset(msg->data, 0, DYO_SPACE_RAID_SIZE);
  if (DYOHWReadAllSpaceRAID(msg->data, DYO_SPACE_RAID_SIZE) != 0) {
    DYO_ERR("Failed to read all space raid info");
    msg->dataSize = 0;
    return -1;
  }
  msg->dataSize = DYO_SPACE_RAID_SIZE;
  return 0;
}

int StoreSpaceText(const DYO_MSG* msg) {
  if (msg->dataSize != DYO_SPACE_RAID_SIZE || memchr(msg->data, '\0', DYO_SPACE_RAID_SIZE) == nullptr) {
    DYO_ERR("Bad input size %u", msg->dataSize);
    return -1;
  }
  if (DYOHWWriteAllSpaceRAID(msg->data) != 0) {
    DYO_ERR("Failed to write all space info");
    return -1;
  }
  return 0;
}

// The payload of command 25: "MDEncList" in its 540-byte field, then the
// array records.
int LoadMDInfo(DYO_MSG* msg) {
  DYO_MD_INFO* records = nullptr;
  int count = 0;
  char chain[DYO_MD_ENC_LIST_SIZE] = {};
  msg->dataSize = 0;
  if (DYOHWReadAllMDInfo(&records, &count, chain, sizeof chain) != 0) {
    DYO_ERR("Failed to get all md info");
    return -1;
  }
  const size_t size = DYO_MD_ENC_LIST_SIZE + static_cast<size_t>(count) * sizeof(DYO_MD_INFO);
  if (size > DYO_MSG_DATA_SIZE) {
    DYO_ERR("the data size(%d) > maxsize", static_cast<int>(size));
    free(records);
    return -1;
  }
  std::memset(msg->data, 0, DYO_MD_ENC_LIST_SIZE);
  std::memcpy(msg->data, chain, sizeof chain);
  if (count > 0) std::memcpy(msg->data + DYO_MD_ENC_LIST_SIZE, records, size - DYO_MD_ENC_LIST_SIZE);
  free(records);
  msg->dataSize = static_cast<uint32_t>(size);
  return 0;
}

// Stores what the active node sent; a payload of any other shape changes
// nothing.
int StoreMDInfo(const DYO_MSG* msg) {
  const int count = dyo::hw::MDInfoPayloadCount(msg->dataSize);
  if (count < 0 || memchr(msg->data, '\0', DYO_MD_ENC_LIST_SIZE) == nullptr) {
    DYO_ERR("Get wrong size on get all md info: %d.", static_cast<int>(msg->dataSize));
    return -1;
  }
  std::vector<DYO_MD_INFO> records(static_cast<size_t>(count));
  if (count > 0)
    std::memcpy(records.data(), msg->data + DYO_MD_ENC_LIST_SIZE, records.size() * sizeof(DYO_MD_INFO));
  if (DYOHWWriteAllMDInfo(records.data(), count, msg->data) != 0) {
    DYO_ERR("Failed to set all md info");
    return -1;
  }
  // The new arrays' partitions; the records are stored whatever this gives.
  if (DYORereadAllDisk() < 0) DYO_ERR("Failed to re-read all disk partition");
  return 0;
}

int RaiseDiskChange() {
  if (DYOHWSetDiskChange() != 0) {
    DYO_ERR("Failed to refresh hw info");
    return -1;
  }
  return 0;
}

}  // namespace

int DYOHandleUpdateSpaceRAID(DYO_MSG* msg) {
  if (msg == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  const int role = DYOGetLocalRole();
  const DYOPass pass = DYOMsgPass(msg);
  if (pass == DYOPass::kOrigin && !DYOIsRemoteAliveByNet()) {
    if (!MayWorkAlone(role)) return -1;
    msg->dataSize = 0;  // nothing delivered
    return 0;
  }
  const bool active = role == DYO_ROLE_ACTIVE;
  switch (pass) {
    case DYOPass::kOrigin:
      if (active) {
        if (LoadSpaceText(msg) != 0) return -1;
      } else {
        msg->dataSize = 0;  // the active node answers with its text
      }
      msg->sendToRemote = 1;
      return 0;
    case DYOPass::kPeer:
      return active ? LoadSpaceText(msg) : StoreSpaceText(msg);
    case DYOPass::kReturn:
      if (DYOPartnerOutcome(msg) != 0) return -1;
      return active ? 0 : StoreSpaceText(msg);
  }
  return -1;
}

int DYOHandleUpdateMDInfo(DYO_MSG* msg) {
  if (msg == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  const int role = DYOGetLocalRole();
  const DYOPass pass = DYOMsgPass(msg);
  if (pass == DYOPass::kOrigin && !DYOIsRemoteAliveByNet()) {
    if (!MayWorkAlone(role)) return -1;
    msg->dataSize = 0;
    return RaiseDiskChange();
  }
  const bool active = role == DYO_ROLE_ACTIVE;
  switch (pass) {
    case DYOPass::kOrigin:
      if (active) {
        if (LoadMDInfo(msg) != 0 || RaiseDiskChange() != 0) return -1;
      } else {
        msg->dataSize = 0;  // the active node answers with its records
      }
      msg->sendToRemote = 1;
      return 0;
    case DYOPass::kPeer:
      if (active) return LoadMDInfo(msg);
      if (StoreMDInfo(msg) != 0) return -1;
      return RaiseDiskChange();
    case DYOPass::kReturn:
      if (DYOPartnerOutcome(msg) != 0) return -1;
      return active ? 0 : StoreMDInfo(msg);
  }
  return -1;
}
