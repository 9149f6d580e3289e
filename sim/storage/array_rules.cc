#include "sim/storage/array_rules.h"

#include <set>
#include <string>

namespace dyo::sim::storage {
namespace {

using chassis::Array;
using chassis::Disk;
using chassis::State;

constexpr std::string_view kDev = "/dev/";

// Why `board` may not run `m` from the disks of `members` (disk names), ""
// when it may. A member the board cannot give (pulled, or out of its reach)
// is missing; the array starts without missing members only with `run`, and
// not at all when it misses more than it may lose.
std::string Refusal(const State& state, const Array& m, const std::set<std::string>& members, bool run,
                    int board) {
  const std::vector<std::string> disks = chassis::MemberDisks(state, m);
  // Another board running the array keeps it while it still holds one of
  // its disks; once preempted from all of them its assembly is stale (it
  // can no longer write them) and the array may be taken over.
  if (m.assembled_by >= 0 && m.assembled_by != board)
    for (const std::string& name : disks)
      if (const Disk* d = state.FindDisk(name); d != nullptr && Holds(*d, m.assembled_by))
        return "/dev/" + m.name + " is active on the other controller: device or resource busy";
  int found = 0, missing = 0;
  for (const std::string& name : disks) {
    const Disk* d = state.FindDisk(name);
    const std::string part = "/dev/" + name + m.member;
    if (d == nullptr || members.count(name) == 0) {
      if (d != nullptr && chassis::Sees(state, *d, board))
        return part + " is a member of /dev/" + m.name + " but was not given";
      ++missing;
      continue;
    }
    if (!chassis::Sees(state, *d, board)) return "cannot open device " + part + ": No such device or address";
    if (!Holds(*d, board)) return "cannot open " + part + ": reservation conflict";
    ++found;
  }
  if (found == 0) return "no devices found for /dev/" + m.name;
  if (missing > chassis::ToleranceOf(state, m))
    return "/dev/" + m.name + " assembled from " + std::to_string(found) +
           " drives - not enough to start the array.";
  if (missing > 0 && !run)
    return "/dev/" + m.name + " assembled from fewer devices than it has - not started (use --run)";
  return "";
}

}  // namespace

std::string ArrayOfDevice(std::string_view device) {
  if (device.substr(0, kDev.size()) != kDev) return "";
  const std::string_view name = device.substr(kDev.size());
  if (name.size() < 3 || name.substr(0, 2) != "md") return "";
  for (char c : name.substr(2))
    if (c < '0' || c > '9') return "";
  return std::string(name);
}

std::string Assemble(const chassis::Chassis& chassis, std::string_view array, std::string_view uuid,
                     const std::vector<std::string>& members, bool run, int board) {
  std::string why;
  const bool written = chassis.Update([&](State& state) {
    Array* m = state.FindArray(array);
    if (m == nullptr) {
      why = "/dev/" + std::string(array) + ": no such array";
      return false;
    }
    if (m->assembled_by == board) {
      why = "";
      return false;  // already running here: nothing to write
    }
    if (uuid != m->uuid) {
      why = "no devices found for /dev/" + m->name + " with uuid " + std::string(uuid);
      return false;
    }
    std::set<std::string> disks;
    for (const std::string& member : members) {
      // A member is the array's partition of a disk: "/dev/<disk><part>".
      const size_t cut = member.size() - std::min(member.size(), m->member.size());
      const std::string_view path(member);
      if (path.substr(0, kDev.size()) != kDev || path.substr(cut) != m->member || cut <= kDev.size() ||
          state.FindDisk(path.substr(kDev.size(), cut - kDev.size())) == nullptr ||
          !chassis::IsMemberDisk(state, *m, path.substr(kDev.size(), cut - kDev.size()))) {
        why = "cannot open device " + member + ": no " + m->name + " superblock";
        return false;
      }
      disks.emplace(path.substr(kDev.size(), cut - kDev.size()));
    }
    why = Refusal(state, *m, disks, run, board);
    if (!why.empty()) return false;
    m->assembled_by = board;
    return true;
  });
  if (!written && why.empty()) {
    // Either already running here, or the chassis could not be read.
    auto state = chassis.Read();
    const Array* m = state ? state->FindArray(array) : nullptr;
    if (m == nullptr || m->assembled_by != board) return "cannot read the chassis";
  }
  return why;
}

std::string Stop(const chassis::Chassis& chassis, std::string_view array, int board) {
  std::string why = "cannot read the chassis";
  chassis.Update([&](State& state) {
    Array* m = state.FindArray(array);
    if (m == nullptr) {
      why = "error opening /dev/" + std::string(array) + ": No such file or directory";
      return false;
    }
    if (m->assembled_by != board) {
      why = "error opening /dev/" + m->name + ": No such device";
      return false;
    }
    m->assembled_by = -1;
    why = "";
    return true;
  });
  return why;
}

std::vector<std::string> AutoDetect(const chassis::Chassis& chassis, int board, bool* ok) {
  std::vector<std::string> done;
  bool read = false;
  chassis.Update([&](State& state) {
    read = true;
    for (Array& m : state.arrays) {
      if (m.assembled_by == board) continue;
      // The members the board finds: the partitions of the disks it sees.
      std::set<std::string> disks;
      for (const Disk* d : chassis::DisksSeenBy(state, board)) disks.insert(d->name);
      if (!Refusal(state, m, disks, true, board).empty()) continue;
      m.assembled_by = board;
      done.push_back(m.name);
    }
    return !done.empty();
  });
  if (ok != nullptr) *ok = read;
  return done;
}

}  // namespace dyo::sim::storage
