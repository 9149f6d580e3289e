// The hardware monitor commands of the chassis tool on a chassis that is
// down, and the board settings a node keeps across power-ons.
#include "sim/chassis_hwmon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/kv_file.h"
#include "platform/testing/temp_root.h"
#include "sim/chassis_hardware.h"
#include "sim/chassis_node_files.h"
#include "sim/chassis_tool_testing.h"

namespace dyo::sim::chassis {
namespace {

using testing::RunChassisTool;
using testing::ToolResult;

// Each test gets its own temporary root with a freshly created chassis under "chassis", so no test
// sees another's board states.
class ChassisHwmon : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = root_.dir() + "/chassis";
    std::string error;
    ASSERT_TRUE(CreateHardware(dir_, &error)) << error;
  }
  ToolResult Tool(std::vector<std::string> args) { return RunChassisTool(dir_, std::move(args)); }
  // An unreadable state falls back to a default-constructed DaemonState. Untouched boards
  // therefore compare equal to hwmon::DaemonState{}.
  hwmon::DaemonState Board(int board) { return ReadHwmon(dir_, board).value_or(hwmon::DaemonState{}); }

  dyo::testing::TempRoot root_;
  std::string dir_;
};

// B is board 1, so stopping it must leave board 0 running. The later "b" checks that the lowercase
// name reaches the same board.
TEST_F(ChassisHwmon, CommandsChangeOnlyTheNamedBoard) {
  ToolResult r = Tool({"hwmon-stop", "B"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(r.output, "hwmon-stop B: done\n");
  EXPECT_FALSE(Board(1).running);
  EXPECT_TRUE(Board(0).running);
  ASSERT_EQ(Tool({"beep", "B"}).code, 0);
  EXPECT_TRUE(Board(1).buzzer_sounding);
  EXPECT_FALSE(Board(0).buzzer_sounding);
  ASSERT_EQ(Tool({"hwmon-start", "b"}).code, 0);
  EXPECT_TRUE(Board(1).running);
  EXPECT_TRUE(Board(1).buzzer_sounding) << "starting the daemon does not silence the buzzer";

  // A board that is off shows its buzzer and fan mode, and no daemon.
  EXPECT_EQ(Tool({"status", "B", "hwmon"}).output, "off\n");
  // Node B was never powered on, so these read the stored state directly: the buzzer that beep
  // set, and the default fan mode.
  EXPECT_EQ(Tool({"status", "B", "buzzer"}).output, "sounding\n");
  EXPECT_EQ(Tool({"status", "B", "fan_mode"}).output, "cool\n");
  EXPECT_EQ(Tool({"status", "A", "buzzer"}).output, "silent\n");
}

// The four argument lists are a missing node, an unknown node, two nodes and an empty name. Each
// must exit 1 and leave both boards at their default state.
TEST_F(ChassisHwmon, UsageErrorsChangeNothing) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"hwmon-stop"},
                                               {"hwmon-stop", "C"},
                                               {"beep", "A", "B"},
                                               {"hwmon-start", ""}}) {
    const ToolResult r = Tool(args);
    EXPECT_EQ(r.code, 1) << args[0];
  }
  EXPECT_EQ(Board(0), hwmon::DaemonState{});
  EXPECT_EQ(Board(1), hwmon::DaemonState{});
  // A directory holding no chassis must fail rather than create state.
  EXPECT_NE(RunChassisTool(root_.dir() + "/none", {"beep", "A"}).code, 0);
}

// Installing over an existing board configuration keeps the key the node set itself
// (buzzeroffcfg). It also forces enableRCPower from "no" to "yes".
TEST_F(ChassisHwmon, PowerOnKeepsTheNodesBuzzerSetting) {
  const std::string node = root_.dir() + "/node";
  root_.WriteFile("/node/etc/kivoinfo.conf", "buzzeroffcfg=\"night\"\nenableRCPower=\"no\"\n");
  std::string error;
  ASSERT_TRUE(InstallSystemFiles(node, NodePrograms{"/nonexistent/daemon"}, "", &error)) << error;
  const std::string conf = node + "/etc/kivoinfo.conf";
  char buf[64] = {};
  // A positive result means the key was found and copied into the 64-byte buffer.
  ASSERT_GT(KLIBCFileGetKeyValue(conf.c_str(), "buzzeroffcfg", buf, sizeof buf, 0), 0);
  EXPECT_STREQ(buf, "night");
  ASSERT_GT(KLIBCFileGetKeyValue(conf.c_str(), "enableRCPower", buf, sizeof buf, 0), 0);
  EXPECT_STREQ(buf, "yes");

  // A new board gets the chassis' keys.
  const std::string fresh = root_.dir() + "/fresh";
  ASSERT_TRUE(InstallSystemFiles(fresh, NodePrograms{"/nonexistent/daemon"}, "", &error)) << error;
  // Without an earlier file, the configuration holds exactly the one key the chassis sets.
  EXPECT_EQ(root_.ReadFile("/fresh/etc/kivoinfo.conf"), "enableRCPower=\"yes\"\n");
}

}  // namespace
}  // namespace dyo::sim::chassis
