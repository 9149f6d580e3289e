/*
 * Advances each entry's link counter on a sample and decides per pass whether a configuration
 * change skips sampling; while skipping, ReconfigWait::Step calls LinkCounters::Hold.
 */
#include "daemon/lib/net_link_counters.h"

#include "platform/log.h"

namespace dyo::netmon {

LinkCounters::Step LinkCounters::Sample(size_t entry, bool up) {
  Step step;
  if (entry >= counts_.size()) return step;
  int& c = counts_[entry];
  if (up) {
    // A return needs a counter already at kLost, so for example two downs followed by an up is no
    // change.
    step.changed = step.came_back = c >= kLost;
    c = 0;
  } else if (c < kLost) {
    ++c;
    step.changed = c == kLost;
  }
  return step;
}

void LinkCounters::Hold() {
  for (int& c : counts_)
    if (c != kLost) c = 0;
}

ReconfigWait::Pass ReconfigWait::Step(bool changing, int pass_seconds, LinkCounters& counters) {
  if (!changing) {
    waited_ = 0;
    logged_ = false;
    return Pass::kSample;
  }
  // Once timed out it keeps sampling without adding to waited_ until `changing` goes false. With
  // 5-second passes, 59 passes skip and the 60th reaches 300 and samples.
  if (timed_out()) return Pass::kSample;
  waited_ += pass_seconds;
  if (!timed_out()) {
    counters.Hold();
    return Pass::kSkip;
  }
  if (!logged_) {
    DYO_ERR("Wait network configuration change timeout!");
    logged_ = true;
  }
  return Pass::kSample;
}

}  // namespace dyo::netmon
