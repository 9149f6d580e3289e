// The network monitor's link-down counters and its wait for a network
// configuration change.
//
// Each sampled entry has a counter that starts at kLost (a link not yet seen
// counts as down). A down sample adds one up to kLost, and the step that
// reaches kLost is a change (the link is lost after kLost down samples in a
// row); an up sample sets it to 0, and is a change when the counter had
// reached kLost (the link came back).
#pragma once

#include <cstddef>
#include <vector>

#include "daemon/lib/if_status_text.h"

namespace dyo::netmon {

class LinkCounters {
 public:
  static constexpr int kLost = 3;

  LinkCounters() : counts_(kMaxEntries, kLost) {}

  struct Step {
    bool changed = false;
    bool came_back = false;  // a lost link is up again
  };
  Step Sample(size_t entry, bool up);

  // While the configuration changes, a link that is not lost starts its count
  // again, so a link taken down by the change is not reported as lost.
  void Hold();

  int count(size_t entry) const { return entry < counts_.size() ? counts_[entry] : kLost; }

 private:
  std::vector<int> counts_;
};

// The wait for a network configuration change under way: passes are skipped
// (and the counters held) for up to kLimitSeconds; after that the monitor
// samples again and the counters count freely, even if the change flag is
// never taken away, so a link lost afterwards is still reported.
class ReconfigWait {
 public:
  static constexpr int kLimitSeconds = 300;

  enum class Pass { kSample, kSkip };
  // One pass of `pass_seconds`; `changing` tells whether a change is under way.
  Pass Step(bool changing, int pass_seconds, LinkCounters& counters);

  bool timed_out() const { return waited_ >= kLimitSeconds; }

 private:
  int waited_ = 0;
  bool logged_ = false;
};

}  // namespace dyo::netmon
