// Parts grouped into dumps: a dump is every part with the same boot time and
// the same header. Dumps are kept in ascending boot time, the parts of a dump
// in descending part number, so the oldest part of the log comes first.
#pragma once

#include <vector>

#include "pstore/record_parser.h"

namespace dyo::pstore {

struct Dump {
  char header[kHeaderLen + 1] = {};
  int64_t btime = 0;
  std::vector<DumpPart> parts;
};

class DumpList {
 public:
  // Puts `part` into its dump, creating the dump when it is new: after every
  // dump with the same or an earlier boot time. Within the dump the part goes
  // before the first part with a smaller number.
  void Add(DumpPart part);

  const std::vector<Dump>& dumps() const { return dumps_; }

 private:
  std::vector<Dump> dumps_;
};

}  // namespace dyo::pstore
