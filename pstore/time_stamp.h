// Wall-clock stamps of the collected crash records: local time as
// "2024-01-31T08:00:00+08:00 " (with the trailing space).
#pragma once

#include <cstdint>
#include <string>

namespace dyo::pstore {

// Formats `seconds` since the epoch in local time (TZ). False when the time
// cannot be represented; `out` is then left empty.
bool FormatLocalTime(int64_t seconds, std::string* out);

}  // namespace dyo::pstore
