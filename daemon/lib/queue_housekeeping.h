// One pass of the manager's queue housekeeping: from the remembered and the
// current time code (43 bits, hours of uptime), decide whether the oldest
// hour that lies at least two hours back can be cleaned, and advance.
#pragma once

#include <cstdint>
#include <functional>

namespace dyo {

inline constexpr int64_t kTimeCodeMask = 0x7ffffffffffLL;

// Hours from `old_code` to `new_code`; a smaller new code means the 43-bit
// code wrapped.
int64_t TimeCodeDistance(int64_t old_code, int64_t new_code);

// One pass. `old_code` is the remembered code (negative: none yet); `now` the
// code just read (negative: unreadable). `clean` drops the queued records of
// a time code and returns 0 or -1. Returns the code to remember.
int64_t QueueHousekeepingPass(int64_t old_code, int64_t now, const std::function<int(int64_t)>& clean);

}  // namespace dyo
