// The boot step record: what a reader makes of the file, and a recorded step
// read back.
#include "platform/chassis/boot_step.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_root.h"

namespace dyo::chassis {
namespace {

// Each case gets a fresh TempRoot, so no file carries over between cases. Only one digit with at
// most one trailing newline is accepted, so "44", "4\n\n", " 4" and "-1" all read as no step.
TEST(BootStep, ReadsOneDigitAndNothingElse) {
  const struct {
    const char* content;  // nullptr: no file
    int want;
  } cases[] = {
      {nullptr, -1}, {"4\n", 4},  {"4", 4},     {"0\n", 0},    {"", -1},
      {"44\n", -1},  {"x\n", -1}, {"-1\n", -1}, {"4\n\n", -1}, {" 4\n", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content == nullptr ? "(no file)" : c.content);
    testing::TempRoot root;
    root.MakeDir("/var/run");
    if (c.content != nullptr) root.WriteFile("/var/run/dyo_boot_step", c.content);
    EXPECT_EQ(BootStep(), c.want);
  }
}

// Before /var/run exists, SetBootStep cannot create its temporary file. The refused values 10 and
// -1 leave the recorded step 4 untouched.
TEST(BootStep, ARecordedStepReadsBackAndOutOfRangeIsRefused) {
  testing::TempRoot root;
  EXPECT_FALSE(SetBootStep(kBootStepRunning)) << "no run-time directory";
  root.MakeDir("/var/run");
  ASSERT_TRUE(SetBootStep(kBootStepRunning));
  EXPECT_EQ(BootStep(), kBootStepRunning);
  ASSERT_TRUE(SetBootStep(kBootStepDone));
  EXPECT_EQ(BootStep(), kBootStepDone);
  EXPECT_FALSE(SetBootStep(10));
  EXPECT_FALSE(SetBootStep(-1));
  EXPECT_EQ(BootStep(), kBootStepDone);
}

}  // namespace
}  // namespace dyo::chassis
