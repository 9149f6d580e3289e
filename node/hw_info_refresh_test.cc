// The inventory refresh requests: without force only a raised disks-changed
// flag asks the manager; a refresh that fails keeps the flag for the next
// try; the both-sides refresh stops at a failed local refresh.
#include <gtest/gtest.h>

#include <string>

#include "node/hw_info.h"
#include "platform/testing/temp_root.h"

namespace {

constexpr char kFlag[] = "/tmp/dyo/.dyo.hwinfo.changed";

class HwInfoRefresh : public ::testing::Test {
 protected:
  void SetUp() override { root_.MakeDir("/tmp/dyo"); }
  bool FlagRaised() { return root_.Exists(kFlag); }
  bool Logged(const std::string& text) { return root_.Log().find(text) != std::string::npos; }
  dyo::testing::TempRoot root_;
};

TEST_F(HwInfoRefresh, NothingToDoWithoutTheFlag) {
  EXPECT_EQ(DYOHWRefreshHWInfo(0), 0);
  EXPECT_FALSE(Logged("Failed to update hw info"));  // the manager was not asked
}

// No manager answers in this process: the refresh fails and the raised flag
// stays for the next refresh.
TEST_F(HwInfoRefresh, FailedRefreshKeepsTheFlag) {
  ASSERT_EQ(DYOHWSetDiskChange(), 0);
  ASSERT_TRUE(FlagRaised());
  EXPECT_EQ(DYOHWRefreshHWInfo(0), -1);
  EXPECT_TRUE(FlagRaised());
  EXPECT_EQ(DYOHWRefreshHWInfo(1), -1);
  EXPECT_TRUE(FlagRaised());
}

TEST_F(HwInfoRefresh, BothSidesStopAtAFailedLocalRefresh) {
  EXPECT_EQ(DYOHWRefreshHWInfoBothSide(), -1);
  EXPECT_TRUE(Logged("Update local hwinfo failed"));
  EXPECT_FALSE(Logged("Update remote hwinfo failed"));
}

}  // namespace
