#include "core/process_priority.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/log.h"
#include "platform/unique_fd.h"

namespace dyo {
namespace {

// The kernel's "who" selector of ioprio_set for a single process.
constexpr int kIoprioWhoProcess = 1;
// The process's own out-of-memory adjustment: a kernel interface of the
// caller itself, not a machine file, so it is not resolved through the root.
constexpr char kOomScoreAdjPath[] = "/proc/self/oom_score_adj";

bool SetCpuPriority(int nice) {
  // setpriority(2) with who 0 names the calling process.
  return setpriority(PRIO_PROCESS, 0, nice) == 0;
}

bool SetIoPriority(int io_priority) {
  return syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, io_priority) == 0;
}

bool SetOomScore(int oom_score) {
  UniqueFd fd(open(kOomScoreAdjPath, O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  char text[16];
  const int len = snprintf(text, sizeof text, "%d", oom_score);
  ssize_t n;
  do {
    n = write(fd.get(), text, static_cast<size_t>(len));
  } while (n < 0 && errno == EINTR);
  return n == len;
}

}  // namespace
}  // namespace dyo

extern "C" int DYOSetPriority(int nice, int ioPriority, int oomScore) {
  int result = 0;
  if (!dyo::SetCpuPriority(nice)) {
    KLIB_LOG(LOG_ERR, "Failed to set cpu priority");
    result = -1;
  }
  if (!dyo::SetIoPriority(ioPriority)) {
    KLIB_LOG(LOG_ERR, "Failed to set io priority");
    result = -1;
  }
  if (!dyo::SetOomScore(oomScore)) {
    KLIB_LOG(LOG_ERR, "Failed to set oom priority");
    result = -1;
  }
  return result;
}
