/*
 * Groups record parts into dumps keyed by boot time and the first kHeaderLen header characters. A
 * new dump goes before the first dump with a later boot time, so dumps with equal boot times stay
 * in arrival order.
 */
#include "pstore/dump_list.h"

#include <algorithm>
#include <cstring>

namespace dyo::pstore {

void DumpList::Add(DumpPart part) {
  auto dump = std::find_if(dumps_.begin(), dumps_.end(), [&](const Dump& d) {
    return d.btime == part.btime && std::strncmp(d.header, part.header, kHeaderLen) == 0;
  });
  if (dump == dumps_.end()) {
    dump = std::find_if(dumps_.begin(), dumps_.end(), [&](const Dump& d) { return d.btime > part.btime; });
    Dump fresh;
    std::memcpy(fresh.header, part.header, sizeof fresh.header);
    fresh.btime = part.btime;
    dump = dumps_.insert(dump, std::move(fresh));
  }
  auto& parts = dump->parts;
  const auto before =
      std::find_if(parts.begin(), parts.end(), [&](const DumpPart& p) { return p.part < part.part; });
  parts.insert(before, std::move(part));
}

}  // namespace dyo::pstore
