// The array inventory of the active node: every array this board runs, with
// its members per enclosure position and its members at its last healthy
// state, into the array sections of the hardware information file; and the
// reading and storing of those sections as the records the passive node
// receives.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/dyo_types.h"
#include "core/status_queries.h"
#include "node/enc_list_judge.h"
#include "node/hw_enc_scan.h"
#include "node/hw_info.h"
#include "node/hw_info_file.h"
#include "node/md_sections.h"
#include "platform/arrays.h"
#include "platform/log.h"
#include "platform/storage.h"

namespace dyo::hw {
namespace {

struct Previous {
  std::vector<DYO_MD_INFO> records;  // by data-array index; empty records for absent sections
  std::vector<std::string> chain;    // "MDEncList"
};

// The disk of a member partition: "/dev/sasep3" -> "/dev/sase".
std::string DiskOfPartition(const std::string& partition) {
  size_t end = partition.size();
  while (end > 0 && partition[end - 1] >= '0' && partition[end - 1] <= '9') --end;
  if (end < partition.size() && end > 1 && partition[end - 1] == 'p') return partition.substr(0, end - 1);
  return partition;
}

// The member bitmap of an array; disks without a place are left out.
void MemberMap(const arrays::Array& a, uint16_t (&map)[DYO_MAX_ENCLOSURES]) {
  std::fill(std::begin(map), std::end(map), 0);
  for (const std::string& member : a.members) {
    const std::string disk = DiskOfPartition(member);
    int enc = 0, slot = 0;
    const int rc = DiskEncSlotGet(disk.c_str(), &enc, &slot);
    if (rc != 0) {
      DYO_ERR("Failed to get disk info on path: %s, return code: %d, disk_raid_status: %d", disk.c_str(), rc,
              a.status);
      continue;
    }
    if (enc == 0) {
      DYO_ERR("Get empty enclosure id: %s", disk.c_str());
      continue;
    }
    if (!SetMemberBit(map, enc, slot))
      DYO_ERR("Refused place of %s: enclosure %d slot %d outside the table", disk.c_str(), enc, slot);
  }
}

bool ReadPrevious(int length, Previous* prev) {
  for (int i = 0; i < length; ++i) {
    DYO_MD_INFO r{};
    if (ReadArraySection(DataSection(i), &r) < 0) return false;
    prev->records.push_back(r);
  }
  prev->chain = dyo::SplitText(RecordedChain());
  return true;
}

// Records this board's chain as the chain of the member bitmaps: always on
// the first scan; later when it is at least as long as the recorded one or
// differs from it (a shorter chain that agrees keeps the longer record).
bool RecordChain(bool first, const std::vector<std::string>& recorded) {
  DYO_ENC_LIST_INFO scan{};
  if (ScanLocalEncList(&scan, 0) != 0) return false;
  std::vector<std::string> now;
  for (int i = 0; i < scan.encListLength; ++i) now.emplace_back(scan.enc[i].encId);
  bool store = first || now.size() >= recorded.size();
  for (size_t i = 0; !store && i < now.size(); ++i) store = now[i] != recorded[i];
  if (store && !SetCommon("MDEncList", EncListString(scan))) {
    DYO_ERR("Failed to set md enc list");
    return false;
  }
  return true;
}

// The previous record of a data array: by uuid, else (no uuid) by index.
// -1 unmatched; -2 a uuid-less array whose index lies outside the records.
int MatchPrevious(const Previous& prev, const std::string& uuid, int index) {
  if (!uuid.empty()) {
    for (size_t i = 0; i < prev.records.size(); ++i)
      if (uuid == prev.records[i].uuid) return static_cast<int>(i);
    return -1;
  }
  if (index < 0 || static_cast<size_t>(index) >= prev.records.size()) return -2;
  // A cleared section is no previous record of anything.
  return IsEmptyRecord(prev.records[static_cast<size_t>(index)]) ? -1 : index;
}

// HWScanAllMDInfo; the lock is held.
int ScanAllMDInfo() {
  if (DYOGetLocalRole() != DYO_ROLE_ACTIVE) {
    DYO_ERR("Calling get all md info in passive");
    return -1;
  }
  const auto length = RaidLength();
  if (!length) {
    DYO_ERR("Failed to get szection value on raid length");
    return -1;
  }
  const bool first = *length < 1;
  Previous prev;
  if (!first && !ReadPrevious(*length, &prev)) {
    DYO_ERR("Failed to read mdinfo tmp");
    return -1;
  }
  if (!RecordChain(first, prev.chain)) return -1;
  const auto list = arrays::List();
  if (!list) {
    DYO_ERR("Failled to enum raid for get all used disk count");
    return -1;
  }
  int new_length = std::max(*length, 0);
  int changed = 0;
  std::vector<bool> seen(static_cast<size_t>(new_length), false);
  bool system_seen[kFirstDataArray] = {};
  for (const arrays::Array& a : *list) {
    if (a.number < 0 || a.number - kFirstDataArray >= kMaxMDRecords) {
      DYO_ERR("Array number %d outside the inventory", a.number);
      continue;
    }
    const bool data = a.number >= kFirstDataArray;
    DYO_MD_INFO r{};
    r.status = a.status;
    r.diskCount = a.disk_count;
    std::string uuid;
    if (!arrays::Uuid(a.number, &uuid)) {
      if (a.status == arrays::kNormal) {
        DYO_ERR("Failed to get UUID: %s", a.device.c_str());
        return -1;
      }
      uuid.clear();
    }
    uint16_t disk[DYO_MAX_ENCLOSURES], last[DYO_MAX_ENCLOSURES];
    MemberMap(a, disk);
    std::copy(std::begin(disk), std::end(disk), last);
    if (data) {
      const int index = a.number - kFirstDataArray;
      const DYO_MD_INFO* match = nullptr;
      if (!first) {
        const int m = MatchPrevious(prev, uuid, index);
        if (m == -2) {
          DYO_ERR("%s, lost UUID and matchedIdx out of bound, matchedIdx=%d, cMDInfo=%d", a.device.c_str(),
                  index, static_cast<int>(prev.records.size()));
          return -1;
        }
        if (m >= 0) match = &prev.records[static_cast<size_t>(m)];
      }
      if (match != nullptr && match->uuid[0] != '\0') uuid = match->uuid;
      uint16_t prev_disk[DYO_MAX_ENCLOSURES] = {}, prev_last[DYO_MAX_ENCLOSURES] = {};
      if (match != nullptr) MembersOf(*match, prev_disk, prev_last);
      if (first || match == nullptr) {
        ++changed;
      } else if (a.status == arrays::kNormal) {
        if (!std::equal(std::begin(prev_last), std::end(prev_last), std::begin(disk))) ++changed;
      } else {
        // A degraded or crashed array keeps its healthy membership.
        std::copy(std::begin(prev_last), std::end(prev_last), last);
        if (!std::equal(std::begin(prev_disk), std::end(prev_disk), std::begin(disk))) ++changed;
      }
      new_length = std::max(new_length, index + 1);
      if (seen.size() < static_cast<size_t>(new_length)) seen.resize(static_cast<size_t>(new_length), false);
      seen[static_cast<size_t>(index)] = true;
    } else {
      system_seen[a.number] = true;
    }
    snprintf(r.uuid, sizeof r.uuid, "%s", uuid.c_str());
    SetMembers(&r, disk, last);
    if (!WriteArraySection(ArraySection(a.number), r)) {
      DYO_ERR("Failed to set hash");
      return -1;
    }
  }
  // Arrays that are gone leave no section behind (a system array's is not
  // counted, as its changes never are).
  for (int n = 0; n < kFirstDataArray + new_length; ++n) {
    const bool data = n >= kFirstDataArray;
    if (data ? seen[static_cast<size_t>(n - kFirstDataArray)] : system_seen[n]) continue;
    DYO_MD_INFO old{};
    if (ReadArraySection(ArraySection(n), &old) == 0) continue;
    if (!ClearArraySection(ArraySection(n))) {
      DYO_ERR("Failed to clear the section of deleted array md%d", n);
      return -1;
    }
    if (data && !first) ++changed;
  }
  if (!SetCommon("RAIDLength", std::to_string(new_length))) {
    DYO_ERR("Failed to set raid length");
    return -1;
  }
  return changed;
}

// The lock held for the whole of `fn`.
template <typename Fn>
int Locked(Fn fn) {
  int rc = -1;
  UnderInventoryLock("Fialed to lock hw", [&] { rc = fn(); });
  return rc;
}

}  // namespace
}  // namespace dyo::hw

extern "C" int DYOHWScanAllMDInfo(void) { return dyo::hw::Locked(dyo::hw::ScanAllMDInfo); }

extern "C" int DYOHWReadAllMDInfo(DYO_MD_INFO** records, int* count, char* mdEncList, int size) {
  using namespace dyo::hw;
  if (records == nullptr || count == nullptr || mdEncList == nullptr || size < 1) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  *records = nullptr;
  *count = 0;
  if (DYOGetLocalRole() != DYO_ROLE_ACTIVE) {
    DYO_ERR("Calling get all md info in passive");
    return -1;
  }
  std::vector<DYO_MD_INFO> out;
  std::string chain;
  const int rc = Locked([&] {
    auto length = RaidLength();
    if (length && *length < 0) {
      if (ScanAllMDInfo() < 0) {
        DYO_ERR("Failed to initial md info");
        return -1;
      }
      length = RaidLength();
    }
    if (!length) {
      DYO_ERR("Failed to get szection value on raid length");
      return -1;
    }
    for (int i = 0; i < *length; ++i) {
      DYO_MD_INFO r{};
      if (ReadArraySection(DataSection(i), &r) < 0) {
        DYO_ERR("Failed to read section %s", DataSection(i).c_str());
        return -1;
      }
      out.push_back(r);
    }
    chain = RecordedChain();
    return 0;
  });
  if (rc != 0) return -1;
  if (chain.size() >= static_cast<size_t>(size)) {
    DYO_ERR("md enc list too long: %zu", chain.size());
    return -1;
  }
  auto* buf = static_cast<DYO_MD_INFO*>(calloc(std::max<size_t>(out.size(), 1), sizeof(DYO_MD_INFO)));
  if (buf == nullptr) {
    DYO_ERR("Failed to calloc");
    return -1;
  }
  if (!out.empty()) std::memcpy(buf, out.data(), out.size() * sizeof(DYO_MD_INFO));
  std::memcpy(mdEncList, chain.c_str(), chain.size() + 1);
  *records = buf;
  *count = static_cast<int>(out.size());
  return 0;
}

extern "C" int DYOHWWriteAllMDInfo(const DYO_MD_INFO* records, int count, const char* mdEncList) {
  using namespace dyo::hw;
  if ((records == nullptr && count > 0) || count < 0 || count > kMaxMDRecords || mdEncList == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  return Locked([&] {
    const int old_length = RaidLength().value_or(0);
    for (int i = 0; i < count; ++i) {
      DYO_MD_INFO r = records[i];
      r.uuid[sizeof r.uuid - 1] = '\0';
      // An empty record is an array the active node does not have: its
      // section goes, as on the active node (one never written stays away).
      DYO_MD_INFO old{};
      bool ok = true;
      if (!IsEmptyRecord(r))
        ok = WriteArraySection(DataSection(i), r);
      else if (ReadArraySection(DataSection(i), &old) != 0)
        ok = ClearArraySection(DataSection(i));
      if (!ok) {
        DYO_ERR("Failed to set hash");
        return -1;
      }
    }
    for (int i = count; i < old_length; ++i) {
      DYO_MD_INFO old{};
      if (ReadArraySection(DataSection(i), &old) == 0) continue;
      if (!ClearArraySection(DataSection(i))) {
        DYO_ERR("Failed to set hash");
        return -1;
      }
    }
    if (!SetCommon("RAIDLength", std::to_string(count))) {
      DYO_ERR("Failed to set raid length");
      return -1;
    }
    if (!SetCommon("MDEncList", mdEncList)) {
      DYO_ERR("Failed to set raid enc list");
      return -1;
    }
    return 0;
  });
}
