// The buzzer and fans of both nodes in a chassis at a quarter of the
// system's timings: `kivodyo buzzer off` on the active node silences both
// buzzers, or only its own when the partner's hardware monitor fails or the
// partner cannot be reached; the fan mode reaches the passive node; a buzzer
// setting made on the active node reaches the passive node's settings and
// its hardware monitor, and a passive node that starts fetches it. The
// fixture's audit checks at every poll that never two nodes run on md0 as
// active. Needs root.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/kv_file.h"
#include "sim/chassis_layout.h"
#include "sim/role_move_testing.h"

namespace dyo::sim::chassis {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using testing::kHealthyBound;
using testing::kNetLoss;
using testing::kSlack;
using testing::Scaled;
using testing::Seen;
using testing::ToolResult;

// A chassis command's effect on the hardware monitor state is read at once;
// a request through both managers comes back within a few monitor passes.
const milliseconds kAnswerBound = Scaled(seconds(20)) + kSlack;

class Buzzer : public testing::RoleMoveTest {
 protected:
  ToolResult Kivodyo(const std::string& node, std::vector<std::string> args) {
    args.insert(args.begin(), {"exec", node, "--", "kivodyo"});
    args.push_back("--json");
    return Tool(args);
  }
  static bool Has(const ToolResult& r, const std::string& text) {
    return r.output.find(text) != std::string::npos;
  }

  void BeepBoth() {
    Run({"beep", "A"});
    Run({"beep", "B"});
    ASSERT_TRUE(Is("A", "buzzer", "sounding") && Is("B", "buzzer", "sounding"));
  }

  // The buzzer setting in `node`'s own root (where its manager runs while
  // it is not active).
  std::string RootSetting(const std::string& node) {
    const std::string conf = NodeRoot(dir_, *FindNode(node)) + "/etc/kivoinfo.conf";
    char buf[64] = {};
    return KLIBCFileGetKeyValue(conf.c_str(), "buzzeroffcfg", buf, sizeof buf, 0) > 0 ? buf : "";
  }
};

TEST_F(Buzzer, BuzzerOffAndFanModeReachEveryBoardThatCanBeAsked) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(kHealthyBound);
  EXPECT_EQ(Field("A", "hwmon"), "running");
  EXPECT_EQ(Field("B", "hwmon"), "running");

  // Both reachable: both silenced.
  ASSERT_NO_FATAL_FAILURE(BeepBoth());
  ToolResult r = Kivodyo(active_, {"buzzer", "off"});
  EXPECT_EQ(r.code, 0) << r.output << Logs();
  EXPECT_TRUE(Has(r, "\"local\":\"silenced\",\"partner\":\"silenced\"")) << r.output;
  EXPECT_EQ(Field(active_.c_str(), "buzzer"), "silent");
  EXPECT_EQ(Field(passive_.c_str(), "buzzer"), "silent");

  // The fan mode set on the active node reaches the passive node.
  r = Kivodyo(active_, {"fan-mode", "quiet"});
  EXPECT_EQ(r.code, 0) << r.output << Logs();
  EXPECT_TRUE(Has(r, "\"local\":\"set\",\"partner\":\"set\"")) << r.output;
  EXPECT_EQ(Field(active_.c_str(), "fan_mode"), "quiet");
  EXPECT_EQ(Field(passive_.c_str(), "fan_mode"), "quiet");

  // The passive node's hardware monitor stopped: only the active node's
  // buzzer and fans follow, and the operator is told.
  Run({"hwmon-stop", passive_});
  EXPECT_EQ(Field(passive_.c_str(), "hwmon"), "stopped");
  ASSERT_NO_FATAL_FAILURE(BeepBoth());
  r = Kivodyo(active_, {"buzzer", "off"});
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_TRUE(Has(r, "\"local\":\"silenced\",\"partner\":\"failed\"")) << r.output;
  EXPECT_EQ(Field(active_.c_str(), "buzzer"), "silent");
  EXPECT_EQ(Field(passive_.c_str(), "buzzer"), "sounding");
  r = Kivodyo(active_, {"fan-mode", "low-power"});
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_TRUE(Has(r, "\"local\":\"set\",\"partner\":\"failed\"")) << r.output;
  EXPECT_EQ(Field(active_.c_str(), "fan_mode"), "low-power");
  EXPECT_EQ(Field(passive_.c_str(), "fan_mode"), "quiet");
  Run({"hwmon-start", passive_});

  // The partner out of reach on the network (both paths cut; the expander
  // keeps the roles): the active node silences its own buzzer and says the
  // partner was not asked.
  Run({"cut-link", "network"});
  OnBoth(
      {"cut-link", "lan"}, "network channel lost", [](const Seen& s) { return s.by_net == 0; },
      Scaled(kNetLoss) + kSlack);
  ASSERT_NO_FATAL_FAILURE(BeepBoth());
  r = Kivodyo(active_, {"buzzer", "off"});
  EXPECT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(Has(r, "\"local\":\"silenced\",\"partner\":\"not asked\"")) << r.output;
  EXPECT_EQ(Field(active_.c_str(), "buzzer"), "silent");
  EXPECT_EQ(Field(passive_.c_str(), "buzzer"), "sounding");
  ExpectRolesKept();

  Run({"heal-link", "lan"});
  OnBoth(
      {"heal-link", "network"}, "both channels back", [](const Seen& s) { return s.BothChannels(1); },
      Scaled(kNetLoss) + kSlack);
  // The passive node silences its own buzzer, and the active node's too.
  Run({"beep", active_});
  r = Kivodyo(passive_, {"buzzer", "off"});
  EXPECT_EQ(r.code, 0) << r.output << Logs();
  EXPECT_EQ(Field("A", "buzzer"), "silent");
  EXPECT_EQ(Field("B", "buzzer"), "silent");
  ExpectRolesKept();
}

TEST_F(Buzzer, BuzzerSettingReachesThePassiveAndIsFetchedAtItsStart) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(kHealthyBound);

  const ToolResult r = Kivodyo(active_, {"buzzer-setting", "night"});
  EXPECT_EQ(r.code, 0) << r.output << Logs();
  EXPECT_TRUE(Has(r, "\"local\":\"set\",\"partner\":\"sent\"")) << r.output;
  // The active node's own hardware monitor was told at once.
  EXPECT_EQ(Field(active_.c_str(), "buzzer_setting_seen"), "night");
  EXPECT_TRUE(PollUntil(
      "the passive's setting and its hardware monitor told",
      [&] {
        return RootSetting(passive_) == "night" && Field(passive_.c_str(), "buzzer_setting_seen") == "night";
      },
      steady_clock::now(), kAnswerBound))
      << Logs();
  EXPECT_EQ(Field(passive_.c_str(), "buzzer_setting_changes"), "1");

  // A passive node that starts fetches the active node's setting over what
  // it kept.
  Run({"power-off", passive_});
  ASSERT_TRUE(PollUntil(
      "passive off", [&] { return Is(passive_.c_str(), "power", "off"); }, steady_clock::now(),
      kAnswerBound));
  const std::string conf = NodeRoot(dir_, *FindNode(passive_)) + "/etc/kivoinfo.conf";
  ASSERT_EQ(KLIBCFileSetKeyValue(conf.c_str(), "buzzeroffcfg", "stale", "%s=\"%s\"\n"), 1);
  Run({"power-on", passive_});
  ASSERT_NO_FATAL_FAILURE(ExpectRejoinsPassive(passive_, "partner powered on"));
  EXPECT_TRUE(PollUntil(
      "the setting fetched from the active node", [&] { return RootSetting(passive_) == "night"; },
      steady_clock::now(), kAnswerBound))
      << Logs();
  EXPECT_TRUE(ActiveWithEveryDisk(active_));
}

}  // namespace
}  // namespace dyo::sim::chassis
