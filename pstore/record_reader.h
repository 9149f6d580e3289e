// Reads the record files of the mounted pstore directory and groups their
// parts into dumps.
#pragma once

#include <string>
#include <vector>

#include "pstore/dump_list.h"

namespace dyo::pstore {

// A record larger than this is not read (pstore back ends hold far less).
inline constexpr size_t kMaxRecordBytes = 16u << 20;

struct RecordScan {
  DumpList dumps;
  std::vector<std::string> unparsable;  // records whose first line is not a record header
  std::vector<std::string> unreadable;  // records that could not be read
};

// Every regular file of the directory `dir_fd` (named `dir_path` in log
// lines), in name order.
RecordScan ReadRecords(int dir_fd, const std::string& dir_path);

}  // namespace dyo::pstore
