// Conversion between the sync record and the status store.
#include "core/status_sync.h"

#include <cstring>
#include <string>

#include "core/dyo_types.h"
#include "core/peer_text.h"
#include "core/status_file.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "platform/log.h"

namespace {

// Reads the key into a record field of width N, zero-filled behind the text;
// a key that cannot be read leaves the field as it was.
template <size_t N>
void ReadField(int nodeType, int keyId, char (&field)[N]) {
  char value[N];
  if (dyo::status::Read(nodeType, keyId, value, N) == 1) {
    std::memset(field, 0, N);
    std::memcpy(field, value, std::strlen(value));
  } else {
    DYO_NOTICE("Failed to read status key %d for node type %d", keyId, nodeType);
  }
}

// A received record's text fields are made fit for the store before use:
// terminated within their width, without control characters or quotes. The
// caller's record is left as it was.
DYO_SYNC_STATUS Cleaned(const DYO_SYNC_STATUS& in) {
  using dyo::peer::CleanField;
  DYO_SYNC_STATUS out = in;
  CleanField(out.monitoredIfNoStaticIp);
  CleanField(out.ifHasStaticIp);
  CleanField(out.hostIfSpeed);
  CleanField(out.hostIfStatus);
  CleanField(out.hostIfname);
  CleanField(out.hostDyoIfname);
  CleanField(out.hostIp);
  CleanField(out.hostDyoIp);
  CleanField(out.hostVersion);
  CleanField(out.failedHardware);
  CleanField(out.failedServices);
  CleanField(out.failedInterfaces);
  CleanField(out.blockingTasks);
  return out;
}

}  // namespace

extern "C" {

int DYOGetSyncHAStatus(int nodeType, DYO_SYNC_STATUS* record) {
  if (record == nullptr) {
    DYO_ERR("Failed to get sync ha status");
    return -1;
  }
  const int local_role = DYOGetLocalRole();
  const dyo::HeldLock lock = dyo::status::TakeStatusLock();
  if (!lock.held()) {
    DYO_ERR("Failed to get file lock for ha.status");
    return -1;
  }
  ReadField(nodeType, DYO_STATUS_HOST_DYO_IP, record->hostDyoIp);
  ReadField(nodeType, DYO_STATUS_HOST_IP, record->hostIp);
  ReadField(nodeType, DYO_STATUS_HOST_IFNAME, record->hostIfname);
  ReadField(nodeType, DYO_STATUS_HOST_DYO_IFNAME, record->hostDyoIfname);
  ReadField(nodeType, DYO_STATUS_HOST_IF_SPEED, record->hostIfSpeed);
  ReadField(nodeType, DYO_STATUS_HOST_VERSION, record->hostVersion);
  ReadField(nodeType, DYO_STATUS_FAILED_HARDWARE, record->failedHardware);
  ReadField(nodeType, DYO_STATUS_IF_HAS_STATIC_IP, record->ifHasStaticIp);
  record->role = DYO_ROLE_UNKNOWN;
  if (const auto role = dyo::status::ReadNumber(nodeType, DYO_STATUS_ROLE, INT32_MIN, INT32_MAX)) {
    record->role = static_cast<int32_t>(*role);
  }
  // The active node also sends what it knows of the partner, which becomes
  // the partner's own local view.
  if (local_role == DYO_ROLE_ACTIVE && nodeType == DYO_NODE_LOCAL) {
    ReadField(DYO_NODE_LOCAL, DYO_STATUS_HOST_IF_STATUS, record->hostIfStatus);
    ReadField(DYO_NODE_REMOTE, DYO_STATUS_FAILED_SERVICES, record->failedServices);
    ReadField(DYO_NODE_REMOTE, DYO_STATUS_FAILED_INTERFACES, record->failedInterfaces);
    ReadField(DYO_NODE_REMOTE, DYO_STATUS_BLOCKING_TASKS, record->blockingTasks);
    ReadField(DYO_NODE_HA, DYO_STATUS_MONITORED_IF_NO_STATIC_IP, record->monitoredIfNoStaticIp);
  }
  return 0;
}

int DYOSetSyncHAStatus(int nodeType, const DYO_SYNC_STATUS* received) {
  if (received == nullptr) {
    DYO_ERR("Failed to get sync ha status");
    return -1;
  }
  const DYO_SYNC_STATUS record = Cleaned(*received);
  const int local_role = DYOGetLocalRole();
  const dyo::HeldLock lock = dyo::status::TakeStatusLock();
  if (!lock.held()) {
    DYO_ERR("Failed to get file lock for ha.status");
    return -1;
  }
  const struct {
    int key;
    const char* value;
  } required[] = {
      {DYO_STATUS_HOST_DYO_IP, record.hostDyoIp},          {DYO_STATUS_HOST_IP, record.hostIp},
      {DYO_STATUS_HOST_IFNAME, record.hostIfname},         {DYO_STATUS_HOST_DYO_IFNAME, record.hostDyoIfname},
      {DYO_STATUS_HOST_IF_SPEED, record.hostIfSpeed},      {DYO_STATUS_HOST_VERSION, record.hostVersion},
      {DYO_STATUS_FAILED_HARDWARE, record.failedHardware},
  };
  for (const auto& field : required) {
    if (dyo::status::Write(nodeType, field.key, field.value) != 0) {
      DYO_ERR("Failed to get ha status");
      return -1;
    }
  }
  if (dyo::status::Write(nodeType, DYO_STATUS_IF_HAS_STATIC_IP, record.ifHasStaticIp) != 0) {
    DYO_ERR("Failed to get ha status");
  }
  if (dyo::status::Write(nodeType, DYO_STATUS_ROLE, std::to_string(record.role).c_str()) != 0) {
    DYO_ERR("Failed to get ha status");
  }
  // What the active partner knows of this passive node becomes this node's
  // own local view; the partner's interface status becomes its remote view.
  if (local_role == DYO_ROLE_PASSIVE && nodeType == DYO_NODE_REMOTE && record.role == DYO_ROLE_ACTIVE) {
    if (dyo::status::Write(DYO_NODE_REMOTE, DYO_STATUS_HOST_IF_STATUS, record.hostIfStatus) != 0) {
      DYO_ERR("Failed to get ha status");
      return -1;
    }
    dyo::status::Write(DYO_NODE_LOCAL, DYO_STATUS_FAILED_SERVICES, record.failedServices);
    dyo::status::Write(DYO_NODE_LOCAL, DYO_STATUS_FAILED_INTERFACES, record.failedInterfaces);
    dyo::status::Write(DYO_NODE_HA, DYO_STATUS_MONITORED_IF_NO_STATIC_IP, record.monitoredIfNoStaticIp);
    if (record.blockingTasks[0] != '\0') {
      dyo::status::Write(DYO_NODE_LOCAL, DYO_STATUS_BLOCKING_TASKS, record.blockingTasks);
    }
  }
  return 0;
}

}  // extern "C"
