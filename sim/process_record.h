// Processes recorded by id: a pid with the start time the kernel gives it,
// so that a recorded pid that was reused by another process is told apart.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dyo::sim {

struct ProcessRecord {
  pid_t pid = -1;
  uint64_t start = 0;  // clock ticks after boot, field 22 of /proc/PID/stat
};

// The start time of `pid` as seen through `proc` ("/proc"); nothing when it
// does not exist or is a zombie.
std::optional<uint64_t> ProcessStart(pid_t pid, const std::string& proc = "/proc");
// The record of a live process.
std::optional<ProcessRecord> RecordProcess(pid_t pid, const std::string& proc = "/proc");
// True while the recorded process itself (not a reuse of its pid) lives.
bool StillRunning(const ProcessRecord& rec, const std::string& proc = "/proc");
// The parent of `pid`, -1 when unknown.
pid_t ParentOf(pid_t pid, const std::string& proc = "/proc");
// The user and system CPU time `pid` has used so far, in seconds (its
// reaped children not counted); nothing when it does not exist.
std::optional<double> CpuSeconds(pid_t pid, const std::string& proc = "/proc");
// The children of `pid`, zombies included (a child that ended and was not
// yet reaped is still listed), in no particular order.
std::vector<pid_t> ChildrenOf(pid_t pid, const std::string& proc = "/proc");

}  // namespace dyo::sim
