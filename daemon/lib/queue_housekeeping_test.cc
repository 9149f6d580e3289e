// The housekeeping pass of the manager's queues: distance, wrap of the 43-bit
// time code, and what is remembered after each outcome.
#include "daemon/lib/queue_housekeeping.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/testing/temp_root.h"

namespace {

using dyo::kTimeCodeMask;
using dyo::QueueHousekeepingPass;

// clean_result is what the fake clean returns, cleaned lists the codes it must be called with, and
// remembered is the expected return.
struct Case {
  const char* what;
  int64_t old_code, now;
  int clean_result;
  std::vector<int64_t> cleaned;
  int64_t remembered;
};

TEST(QueueHousekeeping, Passes) {
  dyo::testing::TempRoot root;
  const Case cases[] = {
      {"first pass remembers", -1, 5, 0, {}, 5},
      {"unreadable code keeps the old one", 5, -1, 0, {}, 5},
      {"one hour is too recent", 5, 6, 0, {}, 5},
      {"two hours clean the oldest", 5, 7, 0, {5}, 6},
      {"failed clean keeps the old one", 5, 9, -1, {5}, 5},
      {"wrap from the top to 1 is two hours", kTimeCodeMask, 1, 0, {kTimeCodeMask}, 0},
      {"wrap to 0 is one hour", kTimeCodeMask, 0, 0, {}, kTimeCodeMask},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> cleaned;
    // The lambda records each code it is asked to clean, so passes that must not clean show an
    // empty list.
    const int64_t got = QueueHousekeepingPass(c.old_code, c.now, [&](int64_t code) {
      cleaned.push_back(code);
      return c.clean_result;
    });
    EXPECT_EQ(got, c.remembered) << c.what;
    EXPECT_EQ(cleaned, c.cleaned) << c.what;
  }
  // Going from the top code past 0 to 1 is two steps.
  EXPECT_EQ(dyo::TimeCodeDistance(kTimeCodeMask, 1), 2);
}

}  // namespace
