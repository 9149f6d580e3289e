/*
 * Measures the hour distance between 43-bit time codes, allowing for wrap, and runs one
 * housekeeping pass that cleans the oldest remembered hour once it is at least two hours old.
 */
#include "daemon/lib/queue_housekeeping.h"

#include "platform/log.h"

namespace dyo {

int64_t TimeCodeDistance(int64_t old_code, int64_t new_code) {
  if (new_code >= old_code) return new_code - old_code;
  // Example: old = kTimeCodeMask, new = 1 gives 0 + 1 + 1 = 2.
  return (kTimeCodeMask - old_code) + new_code + 1;
}

int64_t QueueHousekeepingPass(int64_t old_code, int64_t now, const std::function<int(int64_t)>& clean) {
  if (now < 0) {
    DYO_ERR("Bad parameter, or get time code failed(%ld)", static_cast<long>(now));
    DYO_ERR("Clean msg queue failed");
    return old_code;
  }
  if (old_code < 0) {
    DYO_ERR("Get old time code < 0");
    return now;
  }
  // Less than two hours apart: nothing to clean yet, so the code is kept.
  if (TimeCodeDistance(old_code, now) < 2) return old_code;
  if (clean(old_code) != 0) {
    DYO_ERR("Failed to clean all msg queue");
    DYO_ERR("Clean msg queue failed");
    return old_code;
  }
  // Advances one hour; the mask turns kTimeCodeMask into 0.
  return (old_code + 1) & kTimeCodeMask;
}

}  // namespace dyo
