// Growing pauses between the looks of a poll: the first look again comes
// soon, so an answer that arrives at once costs little, and the pauses grow
// to a cap, so a long wait costs few looks. The pauses of one poll add up to
// exactly its budget, whatever the steps.
#pragma once

#include <algorithm>
#include <chrono>

#include "platform/clock.h"

namespace dyo {

class PollBackoff {
 public:
  // Pauses start at `first`, double up to `cap` and add up to `budget`
  // (nominal durations, scaled when slept).
  PollBackoff(Duration first, Duration cap, Duration budget)
      : next_(Ns(first)), cap_(Ns(cap)), left_(Ns(budget)) {}

  // The next pause, or zero when the budget is spent (the poll ends).
  Duration Next() {
    const auto step = std::min(next_, left_);
    left_ -= step;
    next_ = std::min(next_ * 2, cap_);
    return step;
  }

  // Sleeps the next pause; false, without sleeping, when the budget is spent.
  bool Sleep() {
    const Duration step = Next();
    if (step <= Duration::zero()) return false;
    SleepFor(step);
    return true;
  }

 private:
  // Whole nanoseconds, so the pauses add up to the budget exactly.
  static std::chrono::nanoseconds Ns(Duration d) {
    return std::max(std::chrono::nanoseconds::zero(), std::chrono::round<std::chrono::nanoseconds>(d));
  }

  std::chrono::nanoseconds next_;
  std::chrono::nanoseconds cap_;
  std::chrono::nanoseconds left_;
};

}  // namespace dyo
