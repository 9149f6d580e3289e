// The md0 member monitor: watches the member disks of the system array and
// restarts the node through the system-request trigger when none is left for
// three scans in a row.
#pragma once

#include <cstdio>
#include <functional>

namespace dyo::monmd0 {

// What the monitor does to its own process and how it waits between scans.
// The program passes ProductionHooks(); tests record the calls and drive the
// member directory between scans.
struct MonitorHooks {
  std::function<int(int nice, int io_priority, int oom_score)> set_priority;
  std::function<int()> lock_memory;  // 0 on success
  std::function<void()> wait_next_scan;
  FILE* out = stdout;  // usage
  FILE* err = stderr;  // progress and failures
};

// DYOSetPriority, mlockall of current and future pages, and a sleep of one
// scan period.
MonitorHooks ProductionHooks();

// Runs the monitor with the program's arguments. Returns the exit status,
// which is 1 on every path that ends it (usage, no member directory, restart
// requested or failed).
int RunMonitor(int argc, const char* const* argv, const MonitorHooks& hooks);

}  // namespace dyo::monmd0
