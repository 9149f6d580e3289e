// The links, arrays and spaces of the operator's view: the texts the network
// monitor publishes and the array sections and space summary of the hardware
// information file. Every value is bounded; what does not parse stays
// unknown.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/hw_info_read.h"
#include "core/kv_file.h"
#include "core/str_list.h"
#include "tools/status_view.h"

namespace dyo::tools {
namespace {

constexpr char kCommon[] = "COMMON";
// "AllSpaceRAID" with its NUL.
constexpr int kSpaceListSize = 11701;
// Enclosure positions of an array's member list, and slots of one position.
constexpr int kPositions = 15;
constexpr int kSlots = 16;
// Data-array sections read at most (a damaged "RAIDLength" cannot make the
// tool walk the file for ever).
constexpr long kMaxDataArrays = 256;
// Sampled entries of the network monitor.
constexpr size_t kMaxLinks = 9;

std::optional<long> Number(const std::string& text, long lo, long hi) {
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return std::nullopt;
  return v;
}

std::optional<long> Speed(const std::string& text) {
  const auto v = Number(text, -1, INT_MAX);
  if (!v || *v < 0) return std::nullopt;
  return v;
}

std::optional<long> CommonNumber(const char* key) {
  const auto text = hw::GetValue(kCommon, key);
  if (!text) return std::nullopt;
  const auto v = Number(*text, -1, INT_MAX);
  if (!v || *v < 0) return std::nullopt;  // "-1": never scanned
  return v;
}

std::optional<ArrayStatus> ReadArray(const std::string& section, const std::string& name,
                                     const std::vector<std::string>& chain) {
  const auto uuid = hw::GetValue(section.c_str(), "RAIDUUID");
  const auto status = hw::GetValue(section.c_str(), "RAIDStatus");
  const auto count = hw::GetValue(section.c_str(), "RAIDDiskCount");
  const auto disks = hw::GetValue(section.c_str(), "RAIDDiskList");
  if (!uuid && !status && !count && !disks) return std::nullopt;
  ArrayStatus a;
  a.name = name;
  a.uuid = uuid;
  if (status) a.status = Number(*status, INT_MIN, INT_MAX);
  if (count) a.disk_count = Number(*count, 0, INT_MAX);
  if (disks) {
    const auto maps = dyo::SplitText(*disks, ',');
    for (size_t p = 0; p < maps.size() && p < static_cast<size_t>(kPositions); ++p) {
      const auto map = Number(maps[p], 0, (1L << kSlots) - 1);
      if (!map || *map == 0) continue;
      ArrayStatus::Position pos;
      pos.position = static_cast<int>(p) + 1;
      if (p < chain.size() && !chain[p].empty()) pos.enclosure = chain[p];
      for (int s = 0; s < kSlots; ++s)
        if ((*map >> s) & 1) pos.slots.push_back(s + 1);
      a.members.push_back(std::move(pos));
    }
  }
  return a;
}

}  // namespace

const char* ArrayStatusName(long status) {
  if (status == 1) return "normal";
  if (status & 4) return "crashed";
  if (status & 2) return "degraded";
  return nullptr;
}

std::vector<LinkStatus> ParseLinks(const std::optional<std::string>& names,
                                   const std::optional<std::string>& status,
                                   const std::optional<std::string>& speed) {
  std::vector<LinkStatus> out;
  if (!names && !status && !speed) return out;
  const auto name_list = names && !names->empty() ? dyo::SplitText(*names, ',') : std::vector<std::string>{};
  const auto status_list =
      status && !status->empty() ? dyo::SplitText(*status, ',') : std::vector<std::string>{};
  const auto speed_list = speed && !speed->empty() ? dyo::SplitText(*speed, ',') : std::vector<std::string>{};
  const size_t n =
      std::min(kMaxLinks, std::max({name_list.size() + 1, status_list.size(), speed_list.size()}));
  for (size_t i = 0; i < n; ++i) {
    LinkStatus link;
    if (i == 0) {
      link.name = "mon.hb0";
    } else if (i - 1 < name_list.size()) {
      // A bond's entry names its members after ":".
      link.name = name_list[i - 1].substr(0, name_list[i - 1].find(':'));
    }
    if (link.name.empty()) link.name = "entry" + std::to_string(i);
    if (i < status_list.size()) {
      // An entry written with member states after ":" is judged by its own piece.
      const std::string own = status_list[i].substr(0, status_list[i].find(':'));
      link.up = own == "yes" || own == "YES" || own == "Yes";
    }
    if (i < speed_list.size()) {
      if (speed_list[i].find(':') == std::string::npos) {
        link.speed = Speed(speed_list[i]);
      } else {
        for (const auto& m : dyo::SplitText(speed_list[i], ':'))
          link.member_speeds.push_back(Speed(m).value_or(-1));
      }
    }
    out.push_back(std::move(link));
  }
  return out;
}

void ReadInventory(StatusView* view) {
  std::vector<std::string> chain;
  if (const auto list = hw::GetValue(kCommon, "MDEncList"); list && !list->empty())
    chain = dyo::SplitText(*list, ',');
  for (int n = 0; n < 2; ++n) {
    if (auto a = ReadArray("SYS_RAID_" + std::to_string(n), "md" + std::to_string(n), chain))
      view->arrays.push_back(std::move(*a));
  }
  const long data = std::min(CommonNumber("RAIDLength").value_or(0), kMaxDataArrays);
  for (long i = 0; i < data; ++i) {
    if (auto a = ReadArray("RAID_" + std::to_string(i), "md" + std::to_string(i + 2), chain))
      view->arrays.push_back(std::move(*a));
  }

  SpaceStatus& s = view->spaces;
  s.crashed = CommonNumber("CrashedSpaces");
  std::vector<char> all(kSpaceListSize, '\0');
  if (KLIBCFileGetSectionValue(hw::HwInfoFile().c_str(), kCommon, "AllSpaceRAID", all.data(),
                               kSpaceListSize) >= 0) {
    all.back() = '\0';
    const std::string list(all.data());
    if (list != "-1") s.arrays = list.empty() ? std::vector<std::string>{} : dyo::SplitText(list, ',');
  } else if (KLIBCErrGet() == KLIBC_ERR_SECTION_NOT_FOUND && hw::GetValue(kCommon, "RAIDLength")) {
    // An empty list is stored as a key without value, which reads as absent;
    // a readable "COMMON" section tells it from a missing file.
    s.arrays.emplace();
  }
  s.degraded = CommonNumber("DegradedSpaces");
  s.crashed_fcache = CommonNumber("CrashedFCache");
  s.degraded_fcache = CommonNumber("DegradedFCache");
}

}  // namespace dyo::tools
