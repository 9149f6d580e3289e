// The partition table of the first disk as the partitioning tool dumps it
// ("/sbin/sfdisk -d /dev/sda"), read for the room of the system partition on
// models that keep it on a plain partition rather than on the system array.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace dyo::updater {

inline constexpr char kFirstDisk[] = "/dev/sda";

struct PartitionEntry {
  uint64_t start = 0;  // first sector
  uint64_t size = 0;   // length in sectors
};

// Partitions 1 to 4 of `disk` (index 0 unused); absent ones are nullopt.
struct PartitionTable {
  std::optional<PartitionEntry> part[5];
};

// Parses a dump of `disk` (lines "/dev/sda1 : start=  2048, size=  4980480,
// type=fd"). Header lines and partitions above 4 are skipped; at most 256
// lines of at most 512 characters are read. False when a line of `disk` is
// malformed or a number does not fit.
bool ParseSfdiskDump(const std::string& dump, const std::string& disk, PartitionTable* out);

// Runs the partitioning tool on `disk` and parses its dump; false on failure.
bool ReadPartitionTable(const std::string& disk, PartitionTable* out);

// Room of the system partition (partition 1 of the first disk) in KiB: its
// sectors halved, or the size it will be grown to when it can be grown.
// -1 when the table cannot be read or has no partition 1.
long long SystemPartitionKiB();

}  // namespace dyo::updater
