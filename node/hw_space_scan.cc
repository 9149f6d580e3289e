// The storage-space summary of the active node: the arrays every space is
// built on, and how many volume spaces and flash caches are crashed or
// degraded; the passive node stores the array list the active node sends.
#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "core/core_queries.h"
#include "node/hw_info.h"
#include "node/hw_info_file.h"
#include "node/md_sections.h"
#include "platform/log.h"
#include "platform/volumes.h"

namespace {

constexpr char kUnset[] = "-1";

struct Counts {
  int crashed_spaces = 0, degraded_spaces = 0, crashed_caches = 0, degraded_caches = 0;
  int Crashed() const { return crashed_spaces + crashed_caches; }
  int Degraded() const { return degraded_spaces + degraded_caches; }
};

// The counts this process saw at its previous scan; unknown before the first.
int g_last_crashed = -1;
int g_last_degraded = -1;

Counts Count(const std::vector<dyo::volumes::Volume>& spaces) {
  Counts c;
  for (const auto& v : spaces) {
    using namespace dyo::volumes;
    const bool cache = v.type == kTypeFlashCache;
    // A flash cache that failed is crashed; a volume only when it is
    // crashed itself (a failed cache of it does not make it inaccessible).
    const bool crashed = (v.state & kCrashed) || (cache && (v.state & kCacheCrashed));
    if (crashed) ++(cache ? c.crashed_caches : c.crashed_spaces);
    if (v.state & kDegraded) ++(cache ? c.degraded_caches : c.degraded_spaces);
  }
  return c;
}

bool WriteSummary(const std::string& list, const Counts& c) {
  using dyo::hw::SetCommon;
  return SetCommon("AllSpaceRAID", list) && SetCommon("CrashedSpaces", std::to_string(c.crashed_spaces)) &&
         SetCommon("DegradedSpaces", std::to_string(c.degraded_spaces)) &&
         SetCommon("CrashedFCache", std::to_string(c.crashed_caches)) &&
         SetCommon("DegradedFCache", std::to_string(c.degraded_caches));
}

}  // namespace

extern "C" int DYOHWScanAllSpaceRAID(char* buf, int size) {
  if (buf == nullptr || size < 1) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  const auto spaces = dyo::volumes::List();
  if (!spaces) {
    DYO_ERR("Failed to enum space info");
    return -1;
  }
  std::set<std::string> uuids;  // sorted, each once
  for (const auto& v : *spaces)
    for (const std::string& u : v.array_uuids)
      if (!u.empty()) uuids.insert(u);
  std::string list;
  for (const std::string& u : uuids) list += (list.empty() ? "" : ",") + u;
  if (list.size() >= static_cast<size_t>(std::min(size, DYO_SPACE_RAID_SIZE))) {
    DYO_ERR("Failed to dump list to str");
    return -1;
  }
  const Counts counts = Count(*spaces);
  bool ok = false;
  if (!dyo::hw::UnderInventoryLock("Lock fialed", [&] { ok = WriteSummary(list, counts); })) return -1;
  if (!ok) {
    DYO_ERR("Failed to set raid list");
    return -1;
  }
  std::memcpy(buf, list.c_str(), list.size() + 1);
  if (counts.Crashed() != g_last_crashed || counts.Degraded() != g_last_degraded) {
    if (DYOCheckHealthyStatusNoWait() != 0) DYO_ERR("Failed to check runtime status");
    g_last_crashed = counts.Crashed();
    g_last_degraded = counts.Degraded();
  }
  return counts.Crashed();
}

extern "C" int DYOHWReadAllSpaceRAID(char* buf, int size) {
  if (buf == nullptr || size < 1) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  std::optional<std::string> text;
  if (!dyo::hw::UnderInventoryLock("Failed to get hw lock", [&] {
        text = dyo::hw::GetCommonText("AllSpaceRAID", DYO_SPACE_RAID_SIZE);
      }))
    return -1;
  if (!text) {
    DYO_ERR("Failed to get all space raid");
    return -1;
  }
  if (*text == kUnset) {
    DYO_ERR("Get empty space raid (not initialized)");
    return -1;
  }
  if (text->size() >= static_cast<size_t>(size)) {
    DYO_ERR("Space raid list too long: %zu", text->size());
    return -1;
  }
  std::memcpy(buf, text->c_str(), text->size() + 1);
  return 0;
}

extern "C" int DYOHWWriteAllSpaceRAID(const char* text) {
  if (text == nullptr || strnlen(text, DYO_SPACE_RAID_SIZE) >= DYO_SPACE_RAID_SIZE) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  bool ok = false;
  if (!dyo::hw::UnderInventoryLock("Failed to get hw lock",
                                   [&] { ok = dyo::hw::SetCommon("AllSpaceRAID", text); }))
    return -1;
  if (!ok) {
    DYO_ERR("Failed to set raid list");
    return -1;
  }
  return 0;
}
