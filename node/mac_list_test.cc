// The MAC list needs the heartbeat port; without it there is no list.
#include <gtest/gtest.h>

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

}  // namespace
