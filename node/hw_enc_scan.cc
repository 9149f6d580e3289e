// The scan of this node's enclosure chain through the enclosure seam (with
// fans, power and temperature, the disk slots and the used-disk accounting
// as asked), and the start-up inventory of the chain.
#include "node/hw_enc_scan.h"

#include <sys/sysinfo.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/dyo_types.h"
#include "core/status_queries.h"
#include "node/enc_list_judge.h"
#include "node/hw_info.h"
#include "node/hw_info_file.h"
#include "node/hw_used_disks.h"
#include "platform/arrays.h"
#include "platform/chassis/chassis_state.h"
#include "platform/enclosure.h"
#include "platform/log.h"

namespace dyo::hw {
namespace {

// The seam's link-state value of an enclosure the board reaches over a valid link.
constexpr uint32_t kLinkedState = 1;
// The longest identity read from an EEPROM.
constexpr size_t kEepromReadSize = 40;

// The fan and power arrays are copied whole into DYO_ENC_INFO, so the seam's counts must equal the
// record's.
static_assert(enclosure::kMaxFans == DYO_ENC_MAX_FANS && enclosure::kMaxPowerSupplies == DYO_ENC_MAX_POWER);

// The three reads are independent. A failed read only logs and leaves its field as it was, which
// in check mode keeps the stored value.
void ReadFanPower(const enclosure::Record& rec, int index, DYO_ENC_INFO* e) {
  int fans[enclosure::kMaxFans] = {};
  if (enclosure::FanStatus(rec.unique_id, fans))
    std::copy(std::begin(fans), std::end(fans), e->fanStatus);
  else
    DYO_ERR("Failed to get fan status :%d %d", index, -1);
  int power[enclosure::kMaxPowerSupplies] = {};
  if (enclosure::PowerStatus(rec.unique_id, power))
    std::copy(std::begin(power), std::end(power), e->powerStatus);
  else
    DYO_ERR("Failed to get power status r:%d %d", -1, index);
  int celsius = 0;
  if (enclosure::Temperature(rec.unique_id, &celsius))
    e->temperature = celsius;
  else
    DYO_ERR("Failed to get temperature");
}

// Whether the disk in `slot` of position `pos` counts as used, and the flag
// of a missing member it gets from its superblock.
bool SlotUsed(const UsedDiskMaps* maps, bool matched, int pos, int slot, const std::string& disk,
              int location, uint32_t* flags) {
  // Without maps, or when this position's enclosure id did not match them, every present disk
  // counts as free.
  if (maps == nullptr || !matched) return false;
  // Slot s is bit s - 1 of the 16-bit masks; for example, slot 4 is 0x0008.
  const uint16_t bit = static_cast<uint16_t>(1u << (slot - 1));
  if (maps->in_use[pos] & bit) return true;
  // A disk marked missing counts as used only when the UUID in its partition 3 superblock names it
  // the missing member at this position and slot. The flag then records which board found it.
  if ((maps->missing[pos] & bit) == 0) return false;
  std::string uuid;
  if (!arrays::SuperblockUuid("/dev/" + disk + "p3", &uuid) || !maps->MissingMember(uuid, pos, slot))
    return false;
  *flags |= location == 0 ? DYO_SLOT_MISSING_MEMBER_LOC1 : DYO_SLOT_MISSING_MEMBER_LOC2;
  return true;
}

void ScanSlots(const enclosure::Record& rec, int pos, const UsedDiskMaps* maps, bool matched, int location,
               DYO_ENC_LIST_INFO* r) {
  std::vector<std::string> disks;
  DYO_ENC_INFO& e = r->enc[pos];
  // On a failed slot read, the count and flags stay as they were and no disk is counted.
  if (!enclosure::Slots(rec.unique_id, &disks)) {
    DYO_ERR("Failed to get slots of enclosure %d", pos);
    return;
  }
  // The slot table holds 15 slots; slots behind it are not accounted.
  if (disks.size() > DYO_ENC_MAX_SLOTS) DYO_WARN("Enclosure %d has %zu slots", pos, disks.size());
  // For example, 16 slots reported give a count of 15.
  const int count = static_cast<int>(std::min<size_t>(disks.size(), DYO_ENC_MAX_SLOTS));
  e.slotCount = count;
  for (int s = 1; s <= count; ++s) {
    const std::string& disk = disks[static_cast<size_t>(s - 1)];
    uint32_t& flags = e.slotFlags[s - 1];
    flags = 0;
    // An empty name is an empty slot: flags 0, and it is not counted as visible.
    if (disk.empty()) continue;
    if (SlotUsed(maps, matched, pos, s, disk, location, &flags)) {
      flags |= DYO_SLOT_USED;
      ++r->usedDisk;
    } else {
      flags |= DYO_SLOT_FREE_DISK;
    }
    ++r->visibleDisk;
  }
}

}  // namespace

// Total RAM in MiB, from totalram times mem_unit. When sysinfo fails the result is 0, which the
// caller logs.
int MemoryMB() {
  struct sysinfo si {};
  if (sysinfo(&si) != 0) return 0;
  return static_cast<int>(static_cast<unsigned long long>(si.totalram) * si.mem_unit / (1024 * 1024));
}

// A fresh scan rebuilds the record. Check mode, which needs both CHECK and FAN_POWER, takes r as
// the stored record, compares each id and refreshes only fans, power and temperature, never slots
// or counters.
int ScanLocalEncList(DYO_ENC_LIST_INFO* r, int flags) {
  if (r == nullptr) {
    DYO_ERR("Bad parameter: pEncListInfo is NULL");
    return -1;
  }
  // CHECK without FAN_POWER is a fresh scan. For example, CHECK | SLOTS gives check false and
  // slots true.
  const bool check = (flags & DYO_HW_SCAN_CHECK) && (flags & DYO_HW_SCAN_FAN_POWER);
  const bool slots = !check && (flags & DYO_HW_SCAN_SLOTS);
  r->memoryMB = MemoryMB();
  if (r->memoryMB == 0) DYO_ERR("Faiiled to load memory size");
  UsedDiskMaps maps;
  const bool used = (flags & DYO_HW_SCAN_USED_DISKS) != 0;
  // With used-disk accounting asked, failing to build the maps fails the scan before any
  // enumeration.
  if (used && !GetUsedDiskMaps(&maps)) return -1;
  const auto list = enclosure::List();
  if (!list) {
    DYO_ERR("Failed to enum enclosure %d %d", -1, 0);
    return -1;
  }
  const int location = chassis::BoardLocationFromEnv();
  if (!check) {
    if (list->empty()) {
      r->hostType = DYO_HOST_TYPE_NONE;
    } else if (location != 0 && location != 1) {
      DYO_ERR("Unknow location %d", location + 1);
      return -1;
    } else {
      r->hostType = location == 0 ? DYO_HOST_TYPE_LOCATION_1 : DYO_HOST_TYPE_LOCATION_2;
    }
    // Counters are reset only by a fresh scan. visibleDisk is reset only when slots are scanned,
    // so otherwise it keeps its earlier value.
    r->usedDisk = r->lastCorrectPos = r->encListLength = 0;
    if (slots) r->visibleDisk = 0;
  }
  if (list->empty()) {
    // A stored non-empty chain that now reads empty is a mismatch. A stored empty one simply stays
    // NONE.
    if (check && r->encListLength > 0) {
      DYO_ERR("Enclosure not match with cached");
      return -1;
    }
    r->encListStatus = DYO_ENC_LIST_NONE;
    return 0;
  }
  if (!check) r->encListStatus = DYO_ENC_LIST_SAME;
  const int n = static_cast<int>(std::min<size_t>(list->size(), DYO_MAX_ENCLOSURES));
  for (int i = 0; i < n; ++i) {
    const auto& rec = (*list)[static_cast<size_t>(i)];
    std::string id;
    if (!enclosure::EepromStr(rec.unique_id, &id)) {
      DYO_ERR("KIVOEnclosureEepromStrGet() failed at %d", i);
      // A failed EEPROM read ends the walk with 0. Entries before i stay, and encListLength and
      // lastCorrectPos count only the finished positions.
      return 0;
    }
    if (id.size() > kEepromReadSize) id.resize(kEepromReadSize);
    DYO_ENC_INFO& e = r->enc[i];
    const bool linked = rec.link_state == kLinkedState;
    bool matched = false;
    if (check) {
      // A mismatch compares at most DYO_ENC_ID_SIZE - 1 bytes; it is logged and that position is
      // skipped, without failing the check.
      if (strncmp(e.encId, id.c_str(), DYO_ENC_ID_SIZE - 1) != 0) {
        DYO_ERR("Cachaed hw info not same as curret enc list %s - %s", e.encId, id.c_str());
        continue;
      }
    } else {
      e = DYO_ENC_INFO{};
      snprintf(e.encId, sizeof e.encId, "%s", id.c_str());
      matched = used && maps.Matches(i, e.encId);
      // Only this board's column of linkStatus is written; the other board's column stays zeroed.
      if (location == 0 || location == 1) e.linkStatus[location] = linked ? DYO_ENC_LINKED : DYO_ENC_UNLINKED;
    }
    e.encNumber = rec.id;
    if (flags & DYO_HW_SCAN_FAN_POWER) ReadFanPower(rec, i, &e);
    if (slots) ScanSlots(rec, i, used ? &maps : nullptr, matched, location, r);
    if (!check) {
      // The length grows position by position. The first unlinked enclosure is kept but ends the
      // walk with MORE; for example, positions 0 and 1 linked and 2 unlinked give length 3 and
      // MORE.
      r->encListLength = r->lastCorrectPos = i + 1;
      if (!linked) {
        r->encListStatus = DYO_ENC_LIST_MORE;
        break;
      }
    }
  }
  return 0;
}

}  // namespace dyo::hw

// The whole read runs under the inventory lock. A NULL record falls through to ScanLocalEncList,
// which returns -1.
extern "C" int DYOHWGetLocalEncList(DYO_ENC_LIST_INFO* record, int flags) {
  FILE* lock = nullptr;
  if (DYOHWWaitAndLock(&lock) != 0) {
    DYO_ERR("Failed to get lock");
    return -1;
  }
  int rc;
  if ((flags & DYO_HW_SCAN_CHECK) && record != nullptr) {
    // Check mode starts from the stored local record; with fans and power
    // asked it verifies the chain and refreshes them, else it is the answer.
    rc = dyo::hw::ReadHostValue(DYO_NODE_LOCAL, record) < 0 ? -1 : 0;
    if (rc == 0 && (flags & DYO_HW_SCAN_FAN_POWER)) rc = dyo::hw::ScanLocalEncList(record, flags);
  } else {
    rc = dyo::hw::ScanLocalEncList(record, flags);
  }
  if (DYOHWUnlock(&lock) != 0) DYO_ERR("DYOHWUnlock failed");
  return rc;
}

// Makes a full scan with slots and used disks. An active node passes it to
// DYOHWValidateNewEncList, while any other role stores it directly under the lock.
extern "C" int DYOInitialEncList(void) {
  DYO_ENC_LIST_INFO record{};
  if (DYOHWGetLocalEncList(&record, DYO_HW_SCAN_FAN_POWER | DYO_HW_SCAN_SLOTS | DYO_HW_SCAN_USED_DISKS) !=
      0) {
    DYO_ERR("Failed to get local enc list");
    return -1;
  }
  int rc = 0;
  if (DYOGetLocalRole() == DYO_ROLE_ACTIVE) {
    rc = DYOHWValidateNewEncList(DYO_NODE_LOCAL, &record);
  } else {
    FILE* lock = nullptr;
    if (DYOHWWaitAndLock(&lock) != 0) {
      DYO_ERR("Failed to get lock");
      // A lock failure returns before the fans and power are written; a failed validation or write
      // does not.
      return -1;
    }
    const bool ok = dyo::hw::WriteHostValue(DYO_NODE_LOCAL, record);
    if (DYOHWUnlock(&lock) != 0) DYO_ERR("DYOHWUnlock failed");
    if (!ok) DYO_ERR("Failed to write enc list to file");
    rc = ok ? 0 : -1;
  }
  // The user interface's fans and power of this node; the partner's view
  // comes with the next fan synchronisation.
  if (DYOHWWriteFanPowerStatus(&record, nullptr) != 0) DYO_ERR("Failed to write fan status");
  return rc;
}
