// The storage-space busy question through the chassis stand-in, and the flag
// that carries a busy answer to the next look.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "node/hw_info.h"
#include "platform/chassis/chassis_state.h"
#include "platform/space_busy.h"
#include "platform/testing/temp_root.h"

namespace {

// This is the same flag path that the busy check touches, here taken relative to the temporary
// root.
constexpr char kFlag[] = "/tmp/dyo/.dyo.space.busy";

class SpaceBusy : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.MakeDir("/tmp/dyo");
    dir_ = root_.dir() + "/chassis";
    ASSERT_TRUE(dyo::chassis::Chassis(dir_).Create());
    setenv("DYO_CHASSIS_DIR", dir_.c_str(), 1);
    // Board location 1 makes the answer file "space-busy.1".
    setenv("DYO_BOARD_LOCATION", "1", 1);
  }
  void TearDown() override {
    unsetenv("DYO_CHASSIS_DIR");
    unsetenv("DYO_BOARD_LOCATION");
  }
  void Answer(const std::string& content) { root_.WriteFile("/chassis/space-busy.1", content); }
  dyo::testing::TempRoot root_;
  std::string dir_;
};

TEST_F(SpaceBusy, AnswersAndFlag) {
  // A missing answer file means nothing is busy; it is not an error.
  EXPECT_EQ(DYOHWGetSpaceBusyStatus(), 0) << "no file: nothing busy";
  EXPECT_EQ(DYOHWIsSpaceBusyBefore(), 0);

  Answer("1\n");
  EXPECT_EQ(DYOHWGetSpaceBusyStatus(), 1);
  EXPECT_TRUE(root_.Exists(kFlag));
  // The first check consumes the flag that the busy answer left behind, so the second check
  // returns 0.
  EXPECT_EQ(DYOHWIsSpaceBusyBefore(), 1);
  EXPECT_FALSE(root_.Exists(kFlag));
  EXPECT_EQ(DYOHWIsSpaceBusyBefore(), 0);

  // The other board's file does not answer for this one.
  root_.WriteFile("/chassis/space-busy.0", "1");
  // An idle answer, whether "0", empty, or "0" padded with whitespace, never touches the flag.
  for (const char* idle : {"0", "", " 0 \n"}) {
    Answer(idle);
    EXPECT_EQ(DYOHWGetSpaceBusyStatus(), 0) << '"' << idle << '"';
  }
  EXPECT_FALSE(root_.Exists(kFlag));
}

TEST_F(SpaceBusy, FailsWhenItCannotAnswer) {
  const struct {
    const char* name;
    const char* content;
  } bad[] = {{"not a flag", "busy"}, {"over-long", "1                           "}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.name);
    Answer(b.content);
    EXPECT_EQ(DYOHWGetSpaceBusyStatus(), -1);
  }
  Answer("1");
  // Without a board location, no answer file can be chosen, so the call fails and leaves no flag.
  unsetenv("DYO_BOARD_LOCATION");
  EXPECT_EQ(DYOHWGetSpaceBusyStatus(), -1) << "no board";
  EXPECT_FALSE(root_.Exists(kFlag));
}

}  // namespace
