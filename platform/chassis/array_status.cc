/*
 * Derives, from a parsed chassis State, how one board sees each software array and storage space.
 * MemberDisks and ToleranceOf fix what an array spans and how many members it may lose.
 * RunningMembers keeps only the members whose disk the board both sees and holds, and StatusOn
 * compares that count with the span to choose normal, degraded or crashed. LostPathOnly and
 * SpaceOn build on StatusOn to tell a crash with every disk still present from one where a member
 * is gone. FailedParts folds the per-board failure masks over the enclosures in the board's chain.
 */
#include "platform/chassis/array_status.h"

#include <algorithm>
#include <charconv>

namespace dyo::chassis {

// Only "md" followed by decimal digits and nothing else passes: "md" alone is too short, "md2x"
// leaves characters over, and "md-1" parses to -1, which the n >= 0 check refuses.
int ArrayNumber(std::string_view name) {
  if (name.size() < 3 || name.substr(0, 2) != "md") return -1;
  int n = -1;
  const auto [end, ec] = std::from_chars(name.data() + 2, name.data() + name.size(), n);
  return ec == std::errc() && end == name.data() + name.size() && n >= 0 ? n : -1;
}

bool Holds(const Disk& d, int board) {
  return board >= 0 && board < kBoards && d.registered[board] && d.holder == board;
}

// An empty own list means the array spans every disk in the chassis, so a disk added to the state
// joins such an array automatically.
std::vector<std::string> MemberDisks(const State& state, const Array& a) {
  if (!a.disks.empty()) return a.disks;
  std::vector<std::string> out;
  for (const Disk& d : state.disks) out.push_back(d.name);
  return out;
}

bool IsMemberDisk(const State& state, const Array& a, std::string_view disk) {
  if (a.disks.empty()) return state.FindDisk(disk) != nullptr;
  return std::find(a.disks.begin(), a.disks.end(), disk) != a.disks.end();
}

// For a mirror the tolerance is the span minus one, floored at 0: eight disks give 7, so the array
// keeps running on its last member.
int ToleranceOf(const State& state, const Array& a) {
  if (a.tolerance != kMirrorTolerance) return a.tolerance;
  return std::max(0, static_cast<int>(MemberDisks(state, a).size()) - 1);
}

namespace {

// The member disk `name` of `a` is running on `board`.
bool Runs(const State& state, const std::string& name, int board) {
  const Disk* d = state.FindDisk(name);
  return d != nullptr && Sees(state, *d, board) && Holds(*d, board);
}

}  // namespace

std::vector<std::string> RunningMembers(const State& state, std::string_view array, int board) {
  std::vector<std::string> out;
  const Array* a = state.FindArray(array);
  if (a == nullptr || a->assembled_by != board) return out;
  for (const std::string& name : MemberDisks(state, *a))
    if (Runs(state, name, board)) out.push_back(name + a->member);
  return out;
}

// Worked case: md2 spans 4 disks with tolerance 1. With sasg pulled, 3 run and lost is 1, which
// gives degraded; with two pulled, lost is 2, which gives crashed. An empty running list crashes
// the array even when lost is within tolerance.
int StatusOn(const State& state, const Array& a, int board) {
  if (a.assembled_by != board || board < 0) return 0;
  const auto members = MemberDisks(state, a);
  const auto running = RunningMembers(state, a.name, board);
  const int lost = static_cast<int>(members.size() - running.size());
  if (running.empty() || lost > ToleranceOf(state, a)) return kArrayCrashed;
  return lost == 0 ? kArrayNormal : kArrayDegraded;
}

// A member the board does not run breaks the rule only when its disk is unknown or pulled. A
// present disk that the board no longer reaches, or whose reservation another board took, still
// counts as lost by path.
bool LostPathOnly(const State& state, const Array& a, int board) {
  for (const std::string& name : MemberDisks(state, a)) {
    if (Runs(state, name, board)) continue;
    const Disk* d = state.FindDisk(name);
    if (d == nullptr || !d->present) return false;
  }
  return true;
}

// lost_path_only starts true and is cleared by any crashed array that lost a member for good or
// that the state does not know. An array this board does not run (status 0) counts as crashed but
// keeps the flag. The flag is forced false when nothing crashed, so it only means something
// alongside crashed.
SpaceView SpaceOn(const State& state, const Space& space, int board) {
  SpaceView v;
  v.lost_path_only = true;
  for (const std::string& name : space.arrays) {
    const Array* a = state.FindArray(name);
    if (a != nullptr && a->assembled_by == board && board >= 0) v.runs = true;
    const int status = a != nullptr ? StatusOn(state, *a, board) : 0;
    if (status == kArrayDegraded) v.degraded = true;
    if (status == kArrayNormal || status == kArrayDegraded) continue;
    v.crashed = true;
    if (a == nullptr || (status != 0 && !LostPathOnly(state, *a, board))) v.lost_path_only = false;
  }
  if (!v.crashed) v.lost_path_only = false;
  return v;
}

// Each kind is reported at most once, however many enclosures or parts of that kind fail for the
// board.
std::vector<std::string> FailedParts(const State& state, int board) {
  bool fan = false, power = false;
  for (const Enclosure* e : ChainOf(state, board)) {
    for (const Part& p : e->fans) fan |= p.FailedFor(board);
    for (const Part& p : e->power) power |= p.FailedFor(board);
  }
  std::vector<std::string> out;
  if (fan) out.push_back("fan");
  if (power) out.push_back("power");
  return out;
}

}  // namespace dyo::chassis
