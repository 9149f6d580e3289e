/*
 * Reads the kernel's per-process stat files under a given proc root to answer what a test needs
 * about a process: its start time, parent, CPU time and children. Every query goes through
 * StatFields, so a missing or unreadable file, or a pid of zero or below, gives no fields, and
 * each caller's size check turns that into nothing or -1. A ProcessRecord pairs a pid with its
 * start time, and StillRunning compares that time again, so a reused pid reads as a different
 * process.
 */
#include "sim/process_record.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace dyo::sim {
namespace {

// The fields of /proc/PID/stat after the command name: [0] is the state
// (field 3), [1] the parent (field 4), [11] and [12] the user and system
// time (fields 14, 15), [19] the start time (field 22).
std::vector<std::string> StatFields(pid_t pid, const std::string& proc) {
  if (pid <= 0) return {};
  std::ifstream in(proc + "/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return {};
  // The command name may itself hold spaces or ")", so splitting starts after the last ")";
  // fields[0] is then the state whatever the name was.
  const size_t close_paren = line.rfind(')');
  if (close_paren == std::string::npos) return {};
  std::istringstream rest(line.substr(close_paren + 1));
  std::vector<std::string> fields;
  for (std::string f; rest >> f;) fields.push_back(f);
  return fields;
}

}  // namespace

std::optional<uint64_t> ProcessStart(pid_t pid, const std::string& proc) {
  const auto fields = StatFields(pid, proc);
  // A zombie ("Z") or dead ("X") process counts as gone, so StillRunning is false for a child that
  // ended but was not reaped.
  if (fields.size() < 20 || fields[0] == "Z" || fields[0] == "X") return std::nullopt;
  return std::strtoull(fields[19].c_str(), nullptr, 10);
}

std::optional<ProcessRecord> RecordProcess(pid_t pid, const std::string& proc) {
  const auto start = ProcessStart(pid, proc);
  if (!start) return std::nullopt;
  return ProcessRecord{pid, *start};
}

bool StillRunning(const ProcessRecord& rec, const std::string& proc) {
  const auto start = ProcessStart(rec.pid, proc);
  return start && *start == rec.start;
}

pid_t ParentOf(pid_t pid, const std::string& proc) {
  const auto fields = StatFields(pid, proc);
  return fields.size() < 2 ? -1 : static_cast<pid_t>(std::strtol(fields[1].c_str(), nullptr, 10));
}

std::optional<double> CpuSeconds(pid_t pid, const std::string& proc) {
  const auto fields = StatFields(pid, proc);
  if (fields.size() < 13) return std::nullopt;
  const double ticks = static_cast<double>(std::strtoull(fields[11].c_str(), nullptr, 10) +
                                           std::strtoull(fields[12].c_str(), nullptr, 10));
  // Ticks become seconds by the kernel's clock rate: 250 user plus 50 system ticks at 100 per
  // second give 3.0.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::vector<pid_t> ChildrenOf(pid_t pid, const std::string& proc) {
  std::vector<pid_t> children;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(proc, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Only all-digit names are processes; every other entry of the proc root is skipped.
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto child = static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
    // A process that ended between the listing and this read has no stat file, so ParentOf gives
    // -1 and it is not counted.
    if (ParentOf(child, proc) == pid) children.push_back(child);
  }
  return children;
}

}  // namespace dyo::sim
