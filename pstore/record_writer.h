// Appends collected dumps to their kind's log file in the output directory
// ("/var/log/pstore/<kind>").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pstore/dump_list.h"

namespace dyo::pstore {

// The kind of a dump: its header up to the first "#", in lower case. The
// kind names the output file, so only lower-case letters, digits, "_" and "-"
// are accepted; anything else (a path, dots, an empty kind) gives nullopt.
std::optional<std::string> DumpKind(const char* header);

// The dump time of a record file: the number after the last "-" of its name,
// divided by 100000. False when the name has no such number.
bool DumpTimeFromName(std::string_view file_name, int64_t* seconds);

enum class WriteOutcome {
  kWritten,      // appended and flushed to disk
  kRefusedKind,  // the header does not give an acceptable kind
  kNoDumpTime,   // the first part's file name has no dump time
  kFailed,       // the output file could not be opened, written or flushed
};

// Appends "\n\nSN: <serial>, <header> at <dump time>\n" and the texts of the
// dump's parts, in order, to the kind's file, opened relative to the output
// directory `out_dir_fd` without following a link. `out_dir_path` is used in
// log lines only. Every outcome but kWritten is logged.
WriteOutcome WriteDump(int out_dir_fd, std::string_view out_dir_path, const Dump& dump,
                       std::string_view serial);

}  // namespace dyo::pstore
