#include "daemon/lib/net_link_counters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using dyo::netmon::LinkCounters;
using dyo::netmon::ReconfigWait;

// Feeds samples of entry 0 ("u" up, "d" down) and returns the changes marked
// ("c" change, "b" came back, "." nothing).
std::string Feed(LinkCounters& counters, const std::string& samples) {
  std::string out;
  for (char s : samples) {
    const LinkCounters::Step step = counters.Sample(0, s == 'u');
    out += step.came_back ? 'b' : step.changed ? 'c' : '.';
  }
  return out;
}

TEST(LinkCounters, ReportsLossAfterThreeDownSamplesAndEveryReturn) {
  struct Case {
    const char* samples;
    const char* changes;
  } cases[] = {
      // A link not seen yet counts as lost: its first up sample is a return.
      {"u", "b"},
      {"uuu", "b.."},
      // One or two down samples in a row are no loss.
      {"udu", "b.."},
      {"uddu", "b..."},
      {"udddu", "b..cb"},
      {"uddddd", "b..c.."},
      // Never up: no change while it stays down.
      {"ddd", "..."},
  };
  for (const Case& c : cases) {
    LinkCounters counters;
    EXPECT_EQ(Feed(counters, c.samples), c.changes) << c.samples;
  }
}

TEST(LinkCounters, EntriesCountApart) {
  LinkCounters counters;
  counters.Sample(0, true);
  counters.Sample(1, true);
  for (int i = 0; i < 3; ++i) counters.Sample(1, false);
  EXPECT_EQ(counters.count(0), 0);
  EXPECT_EQ(counters.count(1), LinkCounters::kLost);
  EXPECT_FALSE(counters.Sample(99, false).changed);
}

// During a configuration change passes are skipped and a link that went down
// starts its count again; no loss is reported.
TEST(ReconfigWait, SkipsAndHoldsWhileTheChangeRuns) {
  LinkCounters counters;
  ReconfigWait wait;
  Feed(counters, "udd");
  ASSERT_EQ(counters.count(0), 2);
  EXPECT_EQ(wait.Step(true, 5, counters), ReconfigWait::Pass::kSkip);
  EXPECT_EQ(counters.count(0), 0);
  // The change ends: sampling resumes and the loss needs three samples.
  EXPECT_EQ(wait.Step(false, 5, counters), ReconfigWait::Pass::kSample);
  EXPECT_EQ(Feed(counters, "ddd"), "..c");
}

// The flag of a change that never ends: after the wait has timed out the
// monitor samples again and a link that goes down is reported, though the
// flag stays.
TEST(ReconfigWait, LinkLostAfterTheWaitTimedOutIsReported) {
  LinkCounters counters;
  ReconfigWait wait;
  Feed(counters, "u");
  int skipped = 0;
  while (wait.Step(true, 5, counters) == ReconfigWait::Pass::kSkip) ++skipped;
  EXPECT_EQ(skipped, ReconfigWait::kLimitSeconds / 5 - 1);
  EXPECT_TRUE(wait.timed_out());
  std::string changes;
  for (int pass = 0; pass < 3; ++pass) {
    ASSERT_EQ(wait.Step(true, 5, counters), ReconfigWait::Pass::kSample);
    changes += Feed(counters, "d");
  }
  EXPECT_EQ(changes, "..c");
  // A new change after the flag went away waits again.
  EXPECT_EQ(wait.Step(false, 5, counters), ReconfigWait::Pass::kSample);
  EXPECT_EQ(wait.Step(true, 5, counters), ReconfigWait::Pass::kSkip);
}

}  // namespace
