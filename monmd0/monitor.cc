/*
 * Runs the md0 watchdog. It first raises its own priority and locks its memory, then accepts an
 * optional -v, opens the member directory and scans it once per wait_next_scan. A scan that finds
 * a member resets the countdown, and each empty scan lowers it. When the countdown drops below
 * zero the loop ends and an immediate restart is requested. MonitorHooks supplies the priority
 * call, memory lock, wait and output streams.
 */
#include "monmd0/monitor.h"

#include <sys/mman.h>

#include <cstring>

#include "core/process_priority.h"
#include "monmd0/member_scan.h"
#include "monmd0/sysrq_restart.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace dyo::monmd0 {
namespace {

// CPU niceness, I/O priority (real-time class, level 0) and out-of-memory
// adjustment that keep the monitor running on a node under pressure.
constexpr int kNice = -15;
constexpr int kIoPriority = 0x2000;
constexpr int kOomScore = -1000;

void PrintUsage(FILE* out, const char* prog) {
  std::fprintf(out, "\n");
  std::fprintf(out, "%s     [-v]            Verbose output\n", prog);
  std::fprintf(out, "%s     [-h | --help]   Print usage\n", prog);
  std::fprintf(out, "\n");
}

}  // namespace

MonitorHooks ProductionHooks() {
  MonitorHooks hooks;
  hooks.set_priority = DYOSetPriority;
  hooks.lock_memory = [] { return mlockall(MCL_CURRENT | MCL_FUTURE); };
  hooks.wait_next_scan = [] { SleepFor(timing::kMd0ScanPeriod); };
  return hooks;
}

int RunMonitor(int argc, const char* const* argv, const MonitorHooks& hooks) {
  const char* prog = argc > 0 && argv[0] != nullptr ? argv[0] : "kivodyomonmd0";
  if (hooks.set_priority(kNice, kIoPriority, kOomScore) == -1) KLIB_LOG(LOG_ERR, "Failed to set priority");
  // A failed memory lock is reported and the monitor runs on.
  if (hooks.lock_memory() != 0) std::fprintf(hooks.err, "%s: memory lock failed.\n", prog);

  bool verbose = false;
  // Any first argument other than -v, including -h, prints the usage text and returns 1. Further
  // arguments are not read.
  if (argc > 1) {
    if (std::strcmp(argv[1], "-v") != 0) {
      PrintUsage(hooks.out, prog);
      return 1;
    }
    verbose = true;
  }

  MemberDir members;
  if (!members.Open()) {
    std::fprintf(hooks.err, "%s: Open dir %s failed.\n", prog, members.path().c_str());
    return 1;
  }
  const int period = static_cast<int>(timing::kMd0ScanPeriod.count());
  int countdown = timing::kMd0RestartCountdown;
  for (;;) {
    if (members.HasMember()) {
      countdown = timing::kMd0RestartCountdown;
      if (verbose) std::fprintf(hooks.err, "%s: Got disks\n", prog);
    } else {
      if (verbose) {
        std::fprintf(hooks.err, "%s: All disk in md0 were removed. Reboot after %d second.\n", prog,
                     countdown * period);
      }
      // The restart needs countdown + 1 empty scans in a row. With a countdown of 3, the scans
      // report 3, 2, 1 and 0 periods left, and the fourth one breaks the loop.
      if (--countdown < 0) break;
    }
    hooks.wait_next_scan();
  }
  // 1 is returned whether or not the request reports success.
  if (!RequestImmediateRestart()) std::fprintf(hooks.err, "%s: Reboot failed.\n", prog);
  return 1;
}

}  // namespace dyo::monmd0
