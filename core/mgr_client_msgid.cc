/*
 * Builds the message identical number: an uptime-hour time code shifted left 20 bits and ORed with
 * the thread id. The pure functions take both as arguments; the C entry points supply sysinfo
 * uptime and gettid.
 */
#include "core/mgr_client_msgid.h"

#include <sys/sysinfo.h>
#include <unistd.h>

#include "core/mgr_client.h"
#include "platform/log.h"

namespace dyo::mgr {

int64_t TimeCodeFromUptime(long uptime_seconds) {
  if (uptime_seconds < 0) uptime_seconds = 0;
  // 9000 s: 9000 / 3600 = 2, plus 1 gives 3.
  return (static_cast<int64_t>(uptime_seconds) / 3600 + 1) & DYO_TIME_CODE_MASK;
}

int64_t MsgIdentFrom(long tid, int64_t time_code) {
  if (tid > DYO_MSG_MAXTID) {
    DYO_ERR("Thread id(%ld) > MAXTID(%ld)", tid, DYO_MSG_MAXTID);
    return -1;
  }
  return (time_code << 20) | tid;
}

}  // namespace dyo::mgr

extern "C" int64_t DYOGetTimeCode(void) {
  struct sysinfo info {};
  long uptime = 0;
  // On failure uptime stays 0, giving time code 1.
  if (sysinfo(&info) != 0) {
    DYO_ERR("Failed to get sysinfo");
  } else {
    uptime = info.uptime;
  }
  return dyo::mgr::TimeCodeFromUptime(uptime);
}

extern "C" int64_t DYOGetMsgIdenticalID(void) {
  return dyo::mgr::MsgIdentFrom(static_cast<long>(gettid()), DYOGetTimeCode());
}
