// The sections of the hardware information file: the "COMMON" keys, the host
// sections "LOCAL_HOST" / "REMOTE_HOST" with a whole host record, and the
// correct chain. The caller holds the inventory lock.
#pragma once

#include <optional>
#include <string>

#include "core/hw_info_read.h"
#include "node/enc_list_info.h"
#include "node/hw_info.h"
#include "platform/log.h"

namespace dyo::hw {

inline constexpr char kCommon[] = "COMMON";

// Runs `fn` with the inventory lock held. False, logging `lock_failure`,
// when the lock cannot be taken (`fn` does not run); a failed release is
// logged.
template <typename Fn>
bool UnderInventoryLock(const char* lock_failure, Fn fn) {
  FILE* lock = nullptr;
  if (DYOHWWaitAndLock(&lock) != 0) {
    DYO_ERR("%s", lock_failure);
    return false;
  }
  fn();
  if (DYOHWUnlock(&lock) != 0) DYO_ERR("DYOHWUnlock failed");
  return true;
}

std::optional<std::string> GetCommon(const char* key);
bool SetCommon(const char* key, const std::string& value);

// HWReadHostValue: 1 with `out` filled, 0 when the node has no stored record,
// -1 on error. The record is bounded as one from outside.
int ReadHostValue(int node_type, DYO_ENC_LIST_INFO* out);
// HWWriteHostValue: the host section of `node_type` (2 local, else remote);
// on the active node also "IsDiskUpdated" = "1".
bool WriteHostValue(int node_type, const DYO_ENC_LIST_INFO& record);
// HWSetCorrectEncList: stores `record` as the correct chain. Its correct
// length is its full chain length (a record judged before may still carry
// its mismatch position); sets record->validated.
bool SetCorrectEncList(DYO_ENC_LIST_INFO* record);

// The highest enclosure temperature of this node's stored fan and power
// view (DYOHWWriteFanPowerStatus), or -1 when there is none. Takes no lock:
// every writer replaces the whole file.
int StoredLocalTemperature();

}  // namespace dyo::hw
