/*
 * Builds the used-disk maps from the array sections of the hardware information file. For each
 * array it ORs the current members into per-position in-use bitmaps. For degraded or crashed
 * arrays listed in AllSpaceRAID, it also records the members present at the last healthy state
 * that are gone now, both for each array and merged per position. Matches and MissingMember answer
 * queries against these maps, where bit 0 of a map is slot 1.
 */
#include "node/hw_used_disks.h"

#include <algorithm>

#include "node/hw_info_file.h"
#include "node/md_sections.h"
#include "platform/log.h"

namespace dyo::hw {
namespace {

// Array status bits of a degraded or crashed array.
constexpr int kDegradedOrCrashed = 2 | 4;

bool SlotBit(uint16_t map, int slot) {
  // Slot 3 tests bit 2. Slots outside 1 to DYO_MD_MAP_SLOTS return false instead of shifting out
  // of range.
  return slot >= 1 && slot <= DYO_MD_MAP_SLOTS && (map >> (slot - 1)) & 1u;
}

}  // namespace

bool UsedDiskMaps::Matches(int pos, const std::string& id) const {
  return pos >= 0 && static_cast<size_t>(pos) < chain.size() && chain[static_cast<size_t>(pos)] == id;
}

bool UsedDiskMaps::MissingMember(const std::string& uuid, int pos, int slot) const {
  if (pos < 0 || pos >= DYO_MAX_ENCLOSURES) return false;
  return std::any_of(degraded.begin(), degraded.end(),
                     [&](const Degraded& d) { return d.uuid == uuid && SlotBit(d.missing[pos], slot); });
}

bool GetUsedDiskMaps(UsedDiskMaps* maps) {
  *maps = UsedDiskMaps{};
  const std::string chain = RecordedChain();
  const auto length = RaidLength();
  const auto spaces = GetCommonText("AllSpaceRAID", DYO_SPACE_RAID_SIZE);
  if (!length || !spaces) {
    DYO_ERR("Failed to get diskmaps");
    return false;
  }
  maps->chain = dyo::SplitText(chain);
  const std::vector<std::string> space_arrays = dyo::SplitText(*spaces);
  for (int i = 0; i < *length; ++i) {
    DYO_MD_INFO r{};
    const int rc = ReadArraySection(DataSection(i), &r);
    // A return of 0 means an empty section, which is skipped. A negative return aborts the whole
    // read.
    if (rc == 0) continue;
    if (rc < 0) {
      DYO_ERR("Failed to get diskmaps");
      return false;
    }
    uint16_t disk[DYO_MAX_ENCLOSURES], last[DYO_MAX_ENCLOSURES];
    MembersOf(r, disk, last);
    for (int p = 0; p < DYO_MAX_ENCLOSURES; ++p)
      maps->in_use[p] = static_cast<uint16_t>(maps->in_use[p] | disk[p]);
    const std::string uuid = r.uuid;
    // Arrays that are healthy, have no UUID, or are not listed as storage-space arrays still add
    // to in_use, but never to missing.
    if ((r.status & kDegradedOrCrashed) == 0 || uuid.empty() ||
        std::find(space_arrays.begin(), space_arrays.end(), uuid) == space_arrays.end())
      continue;
    UsedDiskMaps::Degraded d;
    d.uuid = uuid;
    for (int p = 0; p < DYO_MAX_ENCLOSURES; ++p) {
      // Members at the last healthy state that are no members now.
      d.missing[p] = static_cast<uint16_t>(last[p] & ~disk[p]);
      maps->missing[p] = static_cast<uint16_t>(maps->missing[p] | d.missing[p]);
    }
    maps->degraded.push_back(d);
  }
  return true;
}

}  // namespace dyo::hw
