// The inventory lock and the judgement of the two nodes' enclosure chains on
// the active node: which chain is correct, how each compares with it, and the
// link status that sums both up.
#include <cstring>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "node/enc_list_judge.h"
#include "node/hw_info.h"
#include "node/hw_info_file.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace {

using namespace dyo::hw;

// Holds the inventory lock for one operation.
class InventoryLock {
 public:
  // The constructor records whether DYOHWWaitAndLock returned 0. The destructor unlocks only when
  // that succeeded, so a lock that was never taken is never released, and an unlock failure is
  // only logged.
  InventoryLock() { ok_ = DYOHWWaitAndLock(&handle_) == 0; }
  ~InventoryLock() {
    if (ok_ && DYOHWUnlock(&handle_) != 0) DYO_ERR("DYOHWUnlock failed");
  }
  // Copying is deleted so that two objects can never both release the same handle.
  InventoryLock(const InventoryLock&) = delete;
  InventoryLock& operator=(const InventoryLock&) = delete;
  bool ok() const { return ok_; }

 private:
  // The handle is filled by DYOFileLock through DYOHWWaitAndLock, and the destructor hands it back
  // to DYOHWUnlock.
  FILE* handle_ = nullptr;
  bool ok_ = false;
};

// Returns false without storing anything when either record's encListStatus is 0 while the remote
// node answers on the network. Otherwise it stores EncLinkStatus of the pair as decimal text in
// the HA status. The tests see "1" for two matching chains and "5" when one chain is shorter or
// differs.
bool SetLinkStatus(const DYO_ENC_LIST_INFO& local, const DYO_ENC_LIST_INFO& remote) {
  if ((local.encListStatus == 0 || remote.encListStatus == 0) && DYOIsRemoteAliveByNet() == 1) {
    DYO_NOTICE("LinkStatus is unknown");
    return false;
  }
  const std::string v = std::to_string(EncLinkStatus(local, remote));
  if (DYOSetHAStatus(DYO_NODE_HA, DYO_STATUS_ENC_LINK_STATUS, v.c_str()) != 0) {
    DYO_ERR("Failed to set ha status");
    return false;
  }
  return true;
}

// With the lock held: the new record of `node_type`, the judgement, the
// stored results.
int Validate(int node_type, DYO_ENC_LIST_INFO* record) {
  // The new record is stored before the partner is read, so the stored pair is complete even when
  // the judgement below fails.
  if (!WriteHostValue(node_type, *record)) {
    DYO_ERR("Failed to write enc list to file");
    return -1;
  }
  const int other_type = node_type == DYO_NODE_LOCAL ? DYO_NODE_REMOTE : DYO_NODE_LOCAL;
  DYO_ENC_LIST_INFO other{};
  // A negative result is a read failure. A result of 0 means no partner record is stored, and
  // `other` then stays zero-initialised.
  const int have = ReadHostValue(other_type, &other);
  if (have < 0) {
    DYO_ERR("Failed to get enc list info");
    return -1;
  }
  // `l` and `r` always name the local and remote records, whichever of them is the new one. Later
  // writes and the link status depend on that orientation.
  DYO_ENC_LIST_INFO& l = node_type == DYO_NODE_LOCAL ? *record : other;
  DYO_ENC_LIST_INFO& r = node_type == DYO_NODE_LOCAL ? other : *record;
  if (have == 0) {
    if (!SetCorrectEncList(record)) {
      DYO_ERR("failed to set correct enc list and judge wrong");
      return -1;
    }
  } else {
    // The chain with more used disks is the correct one, and on a tie the local chain wins. For
    // example, local usedDisk 0 against remote 3 makes the remote chain correct and the local
    // chain judged.
    DYO_ENC_LIST_INFO& correct = l.usedDisk < r.usedDisk ? r : l;
    DYO_ENC_LIST_INFO& judged = l.usedDisk < r.usedDisk ? l : r;
    if (!SetCorrectEncList(&correct)) {
      DYO_ERR("failed to set correct enc list and judge wrong");
      return -1;
    }
    JudgeEncList(correct, &judged);
  }
  // Without a stored partner record only the new one is written again (it
  // now carries its validation); an empty record is never stored.
  const bool written = have != 0 ? WriteHostValue(DYO_NODE_REMOTE, r) && WriteHostValue(DYO_NODE_LOCAL, l)
                                 : WriteHostValue(node_type, *record);
  if (!written) {
    DYO_ERR("Failed to set host value");
    return -1;
  }
  if (!SetLinkStatus(l, r)) {
    DYO_ERR("Failed to set ha status for enc link");
    return -1;
  }
  return 0;
}

}  // namespace

// A null handle is refused before any lock attempt; otherwise the lock is retried up to
// kStoreLockRetries times.
extern "C" int DYOHWWaitAndLock(FILE** handle) {
  if (handle == nullptr) return -1;
  return DYOFileLock(DYO_LOCK_HW_INFO, dyo::timing::kStoreLockRetries, handle);
}

extern "C" int DYOHWUnlock(FILE** handle) { return handle == nullptr ? -1 : DYOFileUnlock(handle); }

// A return of 0 from ReadHostValue (nothing stored) also counts as success, leaving whatever
// ReadHostValue put in `record`.
extern "C" int DYOHWReadEncList(int nodeType, DYO_ENC_LIST_INFO* record) {
  if (record == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  InventoryLock lock;
  if (!lock.ok()) {
    DYO_ERR("Failed to get lock");
    return -1;
  }
  return ReadHostValue(nodeType, record) < 0 ? -1 : 0;
}

extern "C" int DYOHWValidateNewEncList(int nodeType, DYO_ENC_LIST_INFO* record) {
  if (record == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  if (DYOGetLocalRole() != DYO_ROLE_ACTIVE) {
    DYO_ERR("Call validate enc list on passive");
    return -1;
  }
  if (nodeType != DYO_NODE_LOCAL && nodeType != DYO_NODE_REMOTE) {
    DYO_ERR("Error role type: %d", nodeType);
    return -1;
  }
  // The record is bounded before it is stored or judged, so the stored and judged values are the
  // bounded ones.
  BoundEncList(record);
  int rc;
  {
    InventoryLock lock;
    if (!lock.ok()) {
      DYO_ERR("Failed to get lock");
      return -1;
    }
    rc = Validate(nodeType, record);
  }
  // A failed health check is only logged and does not change the result of a successful
  // validation.
  if (rc == 0 && DYOCheckHealthyStatusNoWait() != 0) DYO_ERR("Failed to check runtime status");
  return rc;
}

// Unlike validation, this has no role check, so it can store a judgement made on the other node.
// The link status is set first, then the correct chain is taken from `record` when it is marked
// validated, else from `otherRecord`.
extern "C" int DYOHWSaveValidateResult(int nodeType, DYO_ENC_LIST_INFO* record,
                                       DYO_ENC_LIST_INFO* otherRecord) {
  if (record == nullptr || otherRecord == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  BoundEncList(record);
  BoundEncList(otherRecord);
  InventoryLock lock;
  if (!lock.ok()) {
    DYO_ERR("Failed to get lock");
    return -1;
  }
  const bool local = nodeType == DYO_NODE_LOCAL;
  const DYO_ENC_LIST_INFO& l = local ? *record : *otherRecord;
  const DYO_ENC_LIST_INFO& r = local ? *otherRecord : *record;
  if (!SetLinkStatus(l, r)) {
    DYO_ERR("Failed to set ha status for enc link");
    return -1;
  }
  DYO_ENC_LIST_INFO* correct = record->validated ? record : otherRecord;
  if (!SetCorrectEncList(correct)) return -1;
  if (!WriteHostValue(local ? DYO_NODE_LOCAL : DYO_NODE_REMOTE, *record) ||
      !WriteHostValue(local ? DYO_NODE_REMOTE : DYO_NODE_LOCAL, *otherRecord)) {
    DYO_ERR("Failed to set host value");
    return -1;
  }
  return 0;
}

// Reading also resets the flag to "0", so a second call returns 0. A lock failure or an absent key
// gives 0 without resetting anything.
extern "C" int DYOHWIsDiskUpdatedFromLastCalled(void) {
  InventoryLock lock;
  if (!lock.ok()) return 0;
  const auto v = GetCommon("IsDiskUpdated");
  if (!v) return 0;
  SetCommon("IsDiskUpdated", "0");
  return *v == "1" ? 1 : 0;
}

extern "C" int DYOHWGetMD0DiskCount(void) {
  char buf[32] = {};
  if (KLIBCFileGetSectionValue(HwInfoFile().c_str(), "SYS_RAID_0", "RAIDDiskCount", buf, sizeof buf) < 0)
    return -1;
  // atoi yields 0 for a value that is not a number.
  return atoi(buf);
}

// Works on a bounded copy, so the caller's record is left as it is. The result must fit with its
// terminator: "E1,E2" needs a size of at least 6 and returns 5.
extern "C" int DYOHWUtilGetEncListStr(const DYO_ENC_LIST_INFO* record, char* buf, int size) {
  if (record == nullptr || buf == nullptr || size < 1) return -1;
  DYO_ENC_LIST_INFO copy = *record;
  BoundEncList(&copy);
  const std::string s = EncListString(copy);
  if (static_cast<int>(s.size()) >= size) return -1;
  memcpy(buf, s.c_str(), s.size() + 1);
  return static_cast<int>(s.size());
}
