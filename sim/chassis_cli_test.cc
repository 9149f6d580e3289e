// The chassis command line's data and part commands on a chassis that is
// down: what each changes, the usage errors, and that a refusal changes
// nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/chassis/chassis_state.h"
#include "platform/testing/temp_root.h"
#include "sim/chassis_hardware.h"
#include "sim/chassis_storage.h"
#include "sim/chassis_tool_testing.h"

namespace dyo::sim::chassis {
namespace {

using testing::RunChassisTool;
using testing::ToolResult;

// Each test gets its own temporary root, so chassis state written by one test never reaches
// another.
class ChassisCli : public ::testing::Test {
 protected:
  // Hardware is created before storage; an ASSERT failing inside SetUp stops the test before any
  // command runs.
  void SetUp() override {
    dir_ = root_.dir() + "/chassis";
    std::string error;
    ASSERT_TRUE(CreateHardware(dir_, &error)) << error;
    ASSERT_TRUE(CreateStorage(dir_, &error)) << error;
  }
  ToolResult Tool(std::vector<std::string> args) { return RunChassisTool(dir_, std::move(args)); }
  // Renders the whole stored state as text for before/after comparison; if Read yields nothing, a
  // default State is formatted instead.
  std::string Text() {
    return dyo::chassis::Format(dyo::chassis::Chassis(dir_).Read().value_or(dyo::chassis::State{}));
  }

  dyo::testing::TempRoot root_;
  std::string dir_;
};

// add-data-volume supplies md2 and volume1; two add-disk calls on enclosure 2 yield sasi then
// sasj, which become md3 with its "0" shown as tolerance=0.
TEST_F(ChassisCli, DataCommandsBuildArraysAndSpaces) {
  ToolResult r = Tool({"add-data-volume"});
  ASSERT_EQ(r.code, 0) << r.output;
  r = Tool({"add-disk", "2"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.output, "disk sasi added\n");
  ASSERT_EQ(Tool({"add-disk", "2"}).code, 0);
  r = Tool({"create-array", "md3", "0", "sasi", "sasj"});
  ASSERT_EQ(r.code, 0) << r.output;
  r = Tool({"create-space", "cache1", "cache", "md3"});
  ASSERT_EQ(r.code, 0) << r.output;
  const std::string disks = Tool({"disks"}).output;
  // Each line is matched as a substring, so for md3 only the text up to "uuid=" is checked.
  for (const char* line :
       {"disk sasj present holder=- registered=- enclosure=2 slot=6",
        "array md3 uuid=", "member=p3 disks=sasi,sasj tolerance=0 A=- B=-",
        "space volume1 type=volume arrays=md2 A=- B=-", "space cache1 type=cache arrays=md3 A=- B=-"})
    EXPECT_NE(disks.find(line), std::string::npos) << line << "\n" << disks;
}

// fail-power with no board fails both boards, so healing only A leaves failed(B); heal-fan with no
// board clears both.
TEST_F(ChassisCli, PartCommandsPerBoard) {
  ASSERT_EQ(Tool({"fail-fan", "1", "2", "B"}).code, 0);
  ASSERT_EQ(Tool({"fail-power", "1", "1"}).code, 0);
  ASSERT_EQ(Tool({"heal-power", "1", "1", "A"}).code, 0);
  ASSERT_EQ(Tool({"set-temperature", "1", "-3"}).code, 0);
  const std::string enclosures = Tool({"enclosures"}).output;
  EXPECT_NE(enclosures.find("temperature=-3 fans=ok,failed(B) power=failed(B),ok"), std::string::npos)
      << enclosures;
  ASSERT_EQ(Tool({"heal-fan", "1", "2"}).code, 0);
  EXPECT_NE(Tool({"enclosures"}).output.find("fans=ok,ok"), std::string::npos);
}

// Covers missing and extra arguments, non-numbers, an unknown board C, out-of-range fan, enclosure
// and temperature values, a bad space type and an unknown array.
TEST_F(ChassisCli, UsageErrorsAndRefusalsChangeNothing) {
  ASSERT_EQ(Tool({"add-data-volume"}).code, 0);
  const std::string before = Text();
  const std::vector<std::vector<std::string>> refused = {
      {"fail-fan", "1"},
      {"fail-fan", "1", "x"},
      {"fail-fan", "1", "1", "C"},
      {"fail-fan", "1", "3"},
      {"heal-power", "9", "1"},
      {"set-temperature", "1", "warm"},
      {"set-temperature", "1", "99999999999"},
      {"add-disk"},
      {"add-disk", "7"},
      {"create-array", "md4", "1"},
      {"create-array", "md4", "one", "sasa"},
      {"create-array", "md4", "0", "sase"},  // in md2 already
      {"create-space", "v2", "disk", "md2"},
      {"create-space", "v2", "volume"},
      {"create-space", "v2", "volume", "md9"},
      {"add-data-volume", "extra"},
  };
  for (const auto& args : refused) {
    const ToolResult r = Tool(args);
    // Prints the first two arguments so a failing case can be identified.
    EXPECT_NE(r.code, 0) << args[0] << " " << (args.size() > 1 ? args[1] : "");
    EXPECT_NE(r.output.find("chassis: "), std::string::npos) << r.output;
  }
  // A single comparison after all refusals shows that none of them wrote anything.
  EXPECT_EQ(Text(), before);
}

// Plain TEST without the fixture, so nothing has been created under this directory.
TEST(ChassisCliNew, DataCommandsNeedAChassis) {
  dyo::testing::TempRoot root;
  const ToolResult r = RunChassisTool(root.dir() + "/none", {"add-data-volume"});
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.output.find("never up"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace dyo::sim::chassis
