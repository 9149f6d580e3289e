// The used-disk maps of the local chain scan: from the array sections of the
// hardware information file, per enclosure position of the chain recorded
// with the arrays ("MDEncList"), the slots that arrays use, and the slots of
// degraded or crashed storage-space arrays whose members went missing since
// their last healthy state. The caller holds the inventory lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "node/enc_list_info.h"

namespace dyo::hw {

struct UsedDiskMaps {
  std::vector<std::string> chain;  // the recorded chain, by position
  uint16_t in_use[DYO_MAX_ENCLOSURES] = {};
  uint16_t missing[DYO_MAX_ENCLOSURES] = {};
  // One degraded or crashed storage-space array: its missing members.
  struct Degraded {
    std::string uuid;
    uint16_t missing[DYO_MAX_ENCLOSURES] = {};
  };
  std::vector<Degraded> degraded;

  // True when position `pos` of this board's chain holds enclosure `id` of
  // the recorded chain.
  bool Matches(int pos, const std::string& id) const;
  // True when `uuid` is a degraded or crashed array missing `slot` (1 for
  // the first) at position `pos`.
  bool MissingMember(const std::string& uuid, int pos, int slot) const;
};

// HWGetUsedDiskMaps. False (logged) when the file cannot be read.
bool GetUsedDiskMaps(UsedDiskMaps* maps);

}  // namespace dyo::hw
