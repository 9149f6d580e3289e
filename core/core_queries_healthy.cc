// The healthy-status word of the pair: its stored value, its text, and the
// request for a fresh evaluation with the flag-file handshake.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/core_queries.h"
#include "core/core_request.h"
#include "core/dyo_types.h"
#include "core/flag_file.h"
#include "core/healthy_bits.h"
#include "core/healthy_flags.h"
#include "core/status_store.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace {

// The command number for the evaluation request. The test confirms 63.
constexpr uint32_t kCheckHealthyStatusWithLock = 63;
using dyo::healthy::kNeedUpdateFlag;
using dyo::healthy::kUpdateDoneFlag;

}  // namespace

// Returns -2 for a null out. Returns -1 when the status is not read as present (got other than 1),
// when it does not parse as decimal, or when it exceeds 32 bits. Only a negative read result is
// logged.
extern "C" int DYOGetHealthyStatus(uint32_t* out) {
  if (out == nullptr) {
    DYO_ERR("Bad parameter");
    return -2;
  }
  char text[64] = {};
  const int got = DYOGetHAStatus(DYO_NODE_HA, DYO_STATUS_HEALTHY_STATUS, text, sizeof text);
  if (got < 0) DYO_ERR("Failed to get ha.status for healthy status");
  if (got != 1) return -1;
  char* end = nullptr;
  errno = 0;
  const unsigned long value = std::strtoul(text, &end, 10);
  // Text after the digits is accepted. Values above UINT32_MAX are refused rather than truncated.
  if (end == text || errno != 0 || value > UINT32_MAX) return -1;
  *out = static_cast<uint32_t>(value);
  return 0;
}

extern "C" int DYOGetHealthyStatusText(char* buf, int size) {
  uint32_t word = 0;
  const int rc = DYOGetHealthyStatus(&word);
  if (rc != 0) return rc;
  using dyo::healthy::kErrorMask, dyo::healthy::kWarningMask;
  // The error mask is tested before the warning mask, so a word with bits in both reads as
  // "error".
  const char* text = (word & kErrorMask) ? "error" : (word & kWarningMask) ? "warning" : "healthy";
  // The buffer must hold the text plus its NUL: "warning" needs 8 bytes. A failed status read
  // returns its own code before buf is checked.
  if (buf == nullptr || size <= static_cast<int>(std::strlen(text))) return -1;
  std::strcpy(buf, text);
  return 0;
}

extern "C" int DYOCheckHealthyStatusNoWait(void) {
  // The stale done flag is removed before the need-update flag is set and the request is sent.
  // Otherwise a done flag from an earlier evaluation could look like completion of this one.
  if (dyo::flag::Exists(kUpdateDoneFlag) && dyo::flag::Remove(kUpdateDoneFlag) != 0) {
    DYO_ERR("HealthyStatus: Failed to unlink update done flag");
    return -1;
  }
  if (dyo::flag::Touch(kNeedUpdateFlag) != 0) {
    DYO_ERR("HealthyStatus: Failed to touch need update flag");
    return -1;
  }
  if (dyo::core::SendCommand(kCheckHealthyStatusWithLock, nullptr, 0, false) != 0) {
    DYO_ERR("HealthyStatus: Failed to send req %d", static_cast<int>(kCheckHealthyStatusWithLock));
    return -1;
  }
  return 0;
}

extern "C" int DYOCheckHealthyStatus(uint32_t* out) {
  if (DYOCheckHealthyStatusNoWait() != 0) {
    DYO_ERR("HealthyStatus: Failed to check healthy status");
    return -1;
  }
  // The evaluation counts as finished once the done flag exists and the need-update flag is gone.
  // There are up to kHealthyStatusLooks looks, with a kRetryInterval sleep between looks but none
  // after the last. A null out just waits.
  for (int look = 1; look <= dyo::timing::kHealthyStatusLooks; ++look) {
    if (dyo::flag::Exists(kUpdateDoneFlag) && !dyo::flag::Exists(kNeedUpdateFlag)) {
      if (out != nullptr && DYOGetHealthyStatus(out) != 0) {
        DYO_ERR("HealthyStatus: Failed to get healthy status");
        return -1;
      }
      return 0;
    }
    if (look < dyo::timing::kHealthyStatusLooks) dyo::SleepFor(dyo::timing::kRetryInterval);
  }
  DYO_ERR("HealthyStatus: Failed to wait healthy status update done");
  return -1;
}
