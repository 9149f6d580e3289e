/*
 * Tests the token parser and the per-partner request window. Only tokens of the form
 * t<stamp>,<sequence> with non-negative decimal fields and nothing after them parse. The window
 * sorts each (partner, token) pair into fresh, repeat, stale or unstamped as the steps reach it in
 * order.
 */
#include "node/datagram_token.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace dyo::dgram {
namespace {

TEST(DatagramToken, OnlyStampedTokensParse) {
  struct Case {
    const char* token;
    bool parses;
    int64_t stamp;
    uint64_t sequence;
  };
  // A sequence of twenty nines is above the largest uint64_t value, so it must be refused rather
  // than wrapped; an empty token or one missing either field or the leading t also fails.
  const Case cases[] = {
      {"t1700000000,42", true, 1700000000, 42},
      {"t0,0", true, 0, 0},
      {"t1700000000,72057594037927935", true, 1700000000, 72057594037927935ull},
      {"1700000000,42", false, 0, 0},  // the form of older senders: pid,sequence
      {"t1700000000", false, 0, 0},
      {"t,42", false, 0, 0},
      {"t1700000000,", false, 0, 0},
      {"t1700000000,42x", false, 0, 0},
      {"t-5,42", false, 0, 0},
      {"t1700000000,99999999999999999999", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto parts = ParseToken(c.token);
    ASSERT_EQ(parts.has_value(), c.parses) << c.token;
    if (!parts) continue;
    EXPECT_EQ(parts->stamp, c.stamp) << c.token;
    EXPECT_EQ(parts->sequence, c.sequence) << c.token;
  }
  // A token made here must parse back, carry the current time to within one second, and stay under
  // 32 characters.
  const std::string mine = NextToken();
  const auto parts = ParseToken(mine);
  ASSERT_TRUE(parts) << mine;
  EXPECT_LE(std::abs(parts->stamp - static_cast<int64_t>(time(nullptr))), 1);
  EXPECT_LT(mine.size(), 32u);
}

TEST(DatagramToken, TheWindowTakesEachRequestOnceAndNoneCapturedLongBefore) {
  struct Step {
    const char* partner;
    const char* token;
    RequestVerdict expected;
  };
  // One window through the steps in order.
  const Step steps[] = {
      {"SN-B", "t5000,1", RequestVerdict::kFresh},
      {"SN-B", "t5000,1", RequestVerdict::kRepeat},
      {"SN-B", "t5000,2", RequestVerdict::kFresh},
      {"SN-B", "t9000,3", RequestVerdict::kFresh},
      {"SN-B", "t5400,4", RequestVerdict::kFresh},  // 3600 s before the newest
      {"SN-B", "t5399,5", RequestVerdict::kStale},
      {"SN-B", "5399,6", RequestVerdict::kUnstamped},
      // A new partner board starts afresh, whatever its clock.
      {"SN-C", "t100,7", RequestVerdict::kFresh},
      {"SN-C", "t100,7", RequestVerdict::kRepeat},
  };
  // The verdicts depend on order. t5400 is fresh only because t9000 already made 9000 the newest
  // stamp and 9000 - 5400 = 3600 is still admitted, while 5399 is 3601 behind and stale. SN-C's
  // own window starts empty, so its t100 is fresh.
  RequestWindow window;
  for (const auto& s : steps) EXPECT_EQ(window.Admit(s.partner, s.token), s.expected) << s.token;
}

}  // namespace
}  // namespace dyo::dgram
