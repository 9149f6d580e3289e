// The expander heartbeat timer option: the accepted numbers, and the timer
// set in every enclosure of this board (and only this board's timer).
#include "tools/hb_timer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>

#include "tools/tool_node_testing.h"

namespace dyo::tools {
namespace {

using dyo::testing::ToolNode;

TEST(HeartbeatTimerParse, AcceptsOnlyWholeSecondsWithinTheBound) {
  const struct {
    const char* text;
    std::optional<int> want;
  } cases[] = {
      {"600", 600}, {"1", 1},    {"3600", 3600},      {"0", {}},     {"-5", {}}, {"3601", {}},
      {"abc", {}},  {"60s", {}}, {" 60", {}},         {"60 ", {}},   {"", {}},   {"+60", {}},
      {"0x10", {}}, {"6.5", {}}, {"99999999999", {}}, {nullptr, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseHeartbeatTimer(c.text), c.want) << (c.text != nullptr ? c.text : "(null)");
}

// ToolNode holds three enclosures. Per the messages, the second argument of Timer picks the board,
// and the other board's timer must keep its value of 10.
TEST(HeartbeatTimerSet, EveryEnclosureOfThisBoardTakesTheTimer) {
  ToolNode node({0x11, 0x22, 0x33});
  EXPECT_TRUE(SetAllExpanderHeartbeatTimers(600, stderr));
  for (uint64_t id : {0x11, 0x22, 0x33}) {
    EXPECT_EQ(node.Timer(id, 0), 600) << id;
    EXPECT_EQ(node.Timer(id, 1), 10) << "the other board's timer stays: " << id;
  }
}

TEST(HeartbeatTimerSet, EnclosuresOfTheOtherBoardOnlyAreLeftAlone) {
  // An enclosure not attached to this board is not listed, so the call succeeds without changing
  // it.
  ToolNode node({0x11}, /*attached_to_this_board=*/false);
  EXPECT_TRUE(SetAllExpanderHeartbeatTimers(600, stderr));
  EXPECT_EQ(node.Timer(0x11, 0), 10);
}

// Three ways the enclosure list fails: the chassis directory variable unset, a state file with no
// header, and DYO_BOARD_LOCATION set to 7. In the last case the timer must also stay untouched.
TEST(HeartbeatTimerSet, FailsWhenTheEnclosuresCannotBeListed) {
  {
    ToolNode node({0x11});
    unsetenv("DYO_CHASSIS_DIR");
    EXPECT_FALSE(SetAllExpanderHeartbeatTimers(600, stderr));
  }
  {
    ToolNode node({0x11});
    node.root().WriteFile("/chassis/state", "garbage\n");  // no header: damaged
    EXPECT_FALSE(SetAllExpanderHeartbeatTimers(600, stderr));
  }
  {
    ToolNode node({0x11});
    setenv("DYO_BOARD_LOCATION", "7", 1);
    EXPECT_FALSE(SetAllExpanderHeartbeatTimers(600, stderr));
    EXPECT_EQ(node.Timer(0x11, 0), 10);
  }
}

}  // namespace
}  // namespace dyo::tools
