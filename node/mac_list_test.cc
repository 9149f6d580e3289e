// The MAC list needs the heartbeat port; without it there is no list. A list
// holds whole addresses only.
#include "node/mac_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/str_list.h"
#include "node/md_uuid.h"
#include "platform/testing/temp_root.h"

namespace {

TEST(MacListTest, RefusesBadArgumentsAndANodeWithoutHeartbeatPort) {
  dyo::testing::TempRoot root;
  char buf[162] = "unchanged";
  EXPECT_EQ(DYOGetAllMacStr(nullptr, 162), -1);
  EXPECT_EQ(DYOGetAllMacStr(buf, 0), -1);
  // The test runs in a namespace without "mon.hb0".
  EXPECT_EQ(DYOGetAllMacStr(buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "unchanged");
  EXPECT_NE(root.Log().find("Failed to get net information"), std::string::npos);
}

// A list keeps whole entries only: nine addresses (161 characters) fill the
// 162 bytes exactly, a tenth is left out; nothing is ever cut.
TEST(MacListTest, JoinKeepsWholeEntriesThatFit) {
  const std::string mac = "00:11:32:dd:ee:ff";
  const auto macs = [&](size_t n) { return std::vector<std::string>(n, mac); };
  const struct {
    const char* name;
    std::vector<std::string> entries;
    size_t size;
    size_t kept;
  } cases[] = {
      {"empty", {}, 162, 0},
      {"four", macs(4), 162, 4},
      {"nine fill the value", macs(9), 162, 9},
      {"ten", macs(10), 162, 9},
      {"one byte short for nine", macs(9), 161, 8},
      {"not even one", macs(2), 17, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    dyo::testing::TempRoot root;
    const std::string list = dyo::mac::JoinWhole(c.entries, c.size);
    EXPECT_EQ(list, dyo::JoinText(macs(c.kept)));
    EXPECT_LT(list.size(), c.size);
    EXPECT_EQ(root.Log().find("left out") != std::string::npos, c.kept < c.entries.size());
  }
}

}  // namespace
