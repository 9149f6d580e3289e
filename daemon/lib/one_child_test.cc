#include "daemon/lib/one_child.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/testing/temp_root.h"

namespace {

// While one child runs no second one starts; once it has ended the next
// starts. The child waits for the test to close a pipe, so the test decides
// when it ends.
TEST(OneChild, StartsOneAtATime) {
  dyo::testing::TempRoot root;
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  dyo::OneChild child;
  EXPECT_FALSE(child.Running());
  const auto wait_for_gate = [&] {
    close(gate[1]);
    char c;
    return read(gate[0], &c, 1) == 0 ? 0 : 1;
  };
  ASSERT_EQ(child.Run("test child", wait_for_gate), dyo::OneChild::Start::kStarted);
  EXPECT_TRUE(child.Running());
  int second_ran = 0;
  EXPECT_EQ(child.Run("test child", [&] { return ++second_ran; }), dyo::OneChild::Start::kStillRunning);
  close(gate[1]);
  close(gate[0]);
  EXPECT_TRUE(dyo::testing::WaitFor([&] { return !child.Running(); }));
  EXPECT_EQ(child.Run("test child", [] { return 0; }), dyo::OneChild::Start::kStarted);
  EXPECT_TRUE(dyo::testing::WaitFor([&] { return !child.Running(); }));
}

}  // namespace
