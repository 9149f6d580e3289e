// One pstore record file: a part of one kernel log dump. The first line names
// the dump ("<header> Part<n>, btime <seconds>"); the further lines are kernel
// log lines, re-stamped here with wall-clock times.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dyo::pstore {

// Characters of the header kept and compared when grouping parts into dumps.
inline constexpr size_t kHeaderLen = 32;

struct DumpPart {
  int part = 0;
  std::string file_name;
  char header[kHeaderLen + 1] = {};  // the header word, cut to kHeaderLen characters
  int64_t btime = 0;                 // boot time of the dumped kernel, seconds since the epoch
  std::string text;                  // the log lines, re-stamped
};

// Parses the record `content` of the file `file_name` into `part`. An empty
// record gives an empty part. False (logged) when the first line does not
// give the header, the part number and the boot time.
bool ParseRecord(std::string_view file_name, std::string_view content, DumpPart* part);

}  // namespace dyo::pstore
