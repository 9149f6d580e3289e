// Every housekeeping period the manager drops queued records that nobody took
// within about two hours, one hour of them per pass.
#include "daemon/housekeeping.h"

#include "core/mgr_client.h"
#include "daemon/lib/queue_housekeeping.h"
#include "platform/clock.h"
#include "platform/timings.h"

void DYOMgrHousekeeping(int64_t timeCode) {
  for (;;) {
    dyo::SleepFor(dyo::timing::kHousekeepingPeriod);
    const int64_t now = static_cast<int64_t>(DYOGetTimeCode());
    timeCode =
        dyo::QueueHousekeepingPass(timeCode, now, [](int64_t code) { return DYOCleanAllMsgQueue(code); });
  }
}
