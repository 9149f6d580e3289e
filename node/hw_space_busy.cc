// Whether a storage space is busy, from the power-off library, and the flag
// that remembers a busy answer until the heartbeat monitor has seen it.
#include "core/flag_file.h"
#include "node/hw_info.h"
#include "platform/log.h"
#include "platform/space_busy.h"

namespace {

constexpr char kSpaceBusyFlag[] = "/tmp/dyo/.dyo.space.busy";

}  // namespace

extern "C" int DYOHWGetSpaceBusyStatus(void) {
  const auto busy = dyo::poweroff::IsSpaceBusy();
  if (!busy) {
    DYO_ERR("Failed to ask whether a storage space is busy");
    return -1;
  }
  if (!*busy) return 0;
  DYO_NOTICE("SPACE IS BUSY.");
  if (dyo::flag::Touch(kSpaceBusyFlag) != 0) {
    DYO_ERR("Failed to touch space busy flag");
    return 0;
  }
  return 1;
}

extern "C" int DYOHWIsSpaceBusyBefore(void) {
  if (!dyo::flag::Exists(kSpaceBusyFlag)) return 0;
  if (dyo::flag::Remove(kSpaceBusyFlag) != 0) DYO_ERR("Failed to remove space busy flag");
  return 1;
}
