#include "updater/partition_table.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "platform/exec.h"
#include "platform/log.h"

namespace dyo::updater {
namespace {

constexpr size_t kMaxLines = 256;
constexpr size_t kMaxLine = 512;
constexpr size_t kMaxDumpBytes = kMaxLines * kMaxLine;

// A system partition of one of the two old layouts, followed by a data
// partition that leaves room behind it, is grown to 361431 KiB at the next
// boot, so it already counts with that size.
constexpr uint64_t kGrowableLayouts[] = {530082, 273042};
constexpr uint64_t kGrowableMinThirdStart = 1333331;
constexpr long long kGrownKiB = 361431;

// The value of `name=` in the fields of a partition line; nullopt when absent
// or not a plain decimal that fits.
std::optional<uint64_t> Field(std::string_view fields, std::string_view name) {
  size_t pos = 0;
  while (pos < fields.size()) {
    size_t end = fields.find(',', pos);
    if (end == std::string_view::npos) end = fields.size();
    std::string_view f = fields.substr(pos, end - pos);
    pos = end + 1;
    while (!f.empty() && f.front() == ' ') f.remove_prefix(1);
    if (f.substr(0, name.size()) != name || f.size() <= name.size() || f[name.size()] != '=') continue;
    f.remove_prefix(name.size() + 1);
    while (!f.empty() && f.front() == ' ') f.remove_prefix(1);
    while (!f.empty() && f.back() == ' ') f.remove_suffix(1);
    if (f.empty() || f.size() > 20) return std::nullopt;
    uint64_t v = 0;
    for (char c : f) {
      if (c < '0' || c > '9') return std::nullopt;
      const uint64_t digit = static_cast<uint64_t>(c - '0');
      if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
      v = v * 10 + digit;
    }
    return v;
  }
  return std::nullopt;
}

}  // namespace

bool ParseSfdiskDump(const std::string& dump, const std::string& disk, PartitionTable* out) {
  *out = PartitionTable{};
  std::istringstream in(dump.substr(0, kMaxDumpBytes));
  std::string line;
  for (size_t n = 0; n < kMaxLines && std::getline(in, line); ++n) {
    if (line.size() > kMaxLine) return false;
    std::string_view l(line);
    if (l.substr(0, disk.size()) != disk) continue;  // header, blank or another disk
    l.remove_prefix(disk.size());
    // The partition number, then " : " and the fields.
    size_t digits = 0;
    while (digits < l.size() && l[digits] >= '0' && l[digits] <= '9') ++digits;
    if (digits == 0) continue;  // a line about the whole disk
    if (digits > 3) return false;
    const int number = std::atoi(std::string(l.substr(0, digits)).c_str());
    l.remove_prefix(digits);
    while (!l.empty() && l.front() == ' ') l.remove_prefix(1);
    if (l.empty() || l.front() != ':') return false;
    l.remove_prefix(1);
    const auto start = Field(l, "start");
    const auto size = Field(l, "size");
    if (!start || !size) return false;
    if (number < 1 || number > 4) continue;
    out->part[number] = PartitionEntry{*start, *size};
  }
  return true;
}

bool ReadPartitionTable(const std::string& disk, PartitionTable* out) {
  ExecOptions o;
  o.capture_output = true;
  o.output_limit = kMaxDumpBytes;
  ExecResult r;
  if (Exec({"/sbin/sfdisk", "-d", disk}, &r, o) != 0) return false;
  return ParseSfdiskDump(r.output, disk, out);
}

long long SystemPartitionKiB() {
  PartitionTable t;
  const std::string first = std::string(kFirstDisk) + "1";
  if (!ReadPartitionTable(kFirstDisk, &t) || !t.part[1]) {
    KLIB_LOG(LOG_ERR, "RCPartitionConfigs(%s) failed", first.c_str());
    return -1;
  }
  const uint64_t sectors = t.part[1]->size;
  bool growable = false;
  if (t.part[3] && t.part[3]->start > kGrowableMinThirdStart)
    for (uint64_t layout : kGrowableLayouts) growable = growable || sectors == layout;
  if (growable) return kGrownKiB;
  KLIB_LOG(LOG_NOTICE, "System Partition is not resizeable. (%llu)",
           static_cast<unsigned long long>(sectors));
  return static_cast<long long>(sectors / 2);
}

}  // namespace dyo::updater
