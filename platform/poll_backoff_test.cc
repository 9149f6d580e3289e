#include "platform/poll_backoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace dyo {
namespace {

using std::chrono::milliseconds;

// The pauses of one poll, in whole milliseconds.
std::vector<long> Pauses(milliseconds first, milliseconds cap, milliseconds budget) {
  PollBackoff backoff(first, cap, budget);
  std::vector<long> out;
  for (int i = 0; i < 100; ++i) {
    const Duration step = backoff.Next();
    if (step <= Duration::zero()) break;
    out.push_back(std::lround(step.count() * 1000));
  }
  return out;
}

TEST(PollBackoff, PausesDoubleToTheCapAndAddUpToTheBudget) {
  struct Case {
    milliseconds first, cap, budget;
    std::vector<long> want;
  } cases[] = {
      // A reply client's poll of 2 s: quick looks first, then a look a second.
      {milliseconds(1), milliseconds(1000), milliseconds(2000), {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 977}},
      {milliseconds(100), milliseconds(250), milliseconds(1000), {100, 200, 250, 250, 200}},
      // A budget smaller than the first pause is one short pause.
      {milliseconds(10), milliseconds(1000), milliseconds(3), {3}},
      {milliseconds(10), milliseconds(1000), milliseconds(0), {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Pauses(c.first, c.cap, c.budget), c.want) << c.budget.count();
  }
}

}  // namespace
}  // namespace dyo
