// A pair whose node B boots with an older boot flash (`up --flash-version`):
// its partner A recovers it at boot (B fetches A's recover archive and
// rewrites its boot flash), both end on the same flash version, B's boot
// images are A's, and B's next power cycle does no recovery. The pair never
// has two active nodes on md0. The operator's recovery of a running passive
// partner restarts it into the pair and ends the recover operation. Needs
// root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "sim/chassis_boot_flash.h"
#include "sim/chassis_layout.h"
#include "sim/chassis_tool_testing.h"
#include "sim/node_view_testing.h"
#include "updater/bootpart/boot_mount.h"
#include "updater/bootpart/checksum_file.h"

namespace dyo::sim::chassis {
namespace {

using dyo::testing::WaitFor;
using namespace std::chrono_literals;

constexpr char kTimeScale[] = "0.25";
constexpr auto kSettle = 300s;  // bound for a boot (and a recovery) to settle, at that scale
constexpr char kOverrideLine[] = "Start to override image in SATADOM";

class RecoverScenario : public testing::ChassisToolTest {
 protected:
  std::string BootDir(const char* node) { return NodeRoot(dir_, *FindNode(node)) + bootpart::kBootDevice; }
  // The images of a node's boot partition with their content (its checksum
  // file is the writer's own: the chassis' or the updater's).
  std::map<std::string, std::string> BootImages(const char* node) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(BootDir(node), ec)) {
      if (!e.is_regular_file() || e.path().filename() == bootpart::kChecksumFileName) continue;
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      out[e.path().filename().string()] = text.str();
    }
    return out;
  }
  int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  int Overrides(const char* node) { return Count(Tool({"logs", node}).output, kOverrideLine); }
};

TEST_F(RecoverScenario, OlderNodeIsRecoveredAtBootAndTheNextPowerCycleLeavesItAlone) {
  const std::string own = FlashVersionOf(kChassisBuild);
  const std::string older = FlashVersionOf({41, kChassisBuild.smallfix});
  ASSERT_EQ(Tool({"up", "--time-scale", kTimeScale, "--flash-version", "B=41"}).code, 0);
  // A starts alone and runs the pair on md0; B then boots against it.
  ASSERT_EQ(Tool({"power-off", "B"}).code, 0);
  ASSERT_EQ(Tool({"power-off", "A"}).code, 0);
  ASSERT_EQ(Field("B", "flash"), older);
  ASSERT_EQ(Tool({"power-on", "A"}).code, 0);
  ASSERT_TRUE(WaitFor([&] { return Is("A", "role", "active") && Is("A", "root", "md0"); }, kSettle))
      << Logs();
  ASSERT_EQ(Field("B", "flash"), older);
  ASSERT_EQ(Tool({"power-on", "B"}).code, 0);

  // B is recovered by A, restarts and joins as passive on A's flash version.
  ASSERT_TRUE(WaitFor([&] { return Is("B", "role", "passive") && Is("B", "flash", own); }, kSettle))
      << Logs();
  EXPECT_EQ(Field("A", "role"), "active");
  EXPECT_EQ(Field("A", "flash"), own);
  EXPECT_GE(Overrides("B"), 1) << Logs();
  EXPECT_EQ(BootImages("B"), BootImages("A"));
  EXPECT_TRUE(bootpart::VerifyImages(BootDir("B"), BootDir("B") + "/" + bootpart::kChecksumFileName));
  const int overrides = Overrides("B");

  // The next power cycle of B finds nothing to recover.
  const std::string boot = Field("B", "boot");
  ASSERT_EQ(Tool({"power-off", "B"}).code, 0);
  ASSERT_EQ(Tool({"power-on", "B"}).code, 0);
  ASSERT_TRUE(WaitFor([&] { return Field("B", "boot") != boot && Is("B", "role", "passive"); }, kSettle))
      << Logs();
  EXPECT_EQ(Field("B", "flash"), own);
  EXPECT_EQ(Field("A", "flash"), own);
  EXPECT_EQ(Overrides("B"), overrides) << Logs();
  EXPECT_EQ(BootImages("B"), BootImages("A"));
}

class RecoverPartnerScenario : public testing::NodeViewTest {};

TEST_F(RecoverPartnerScenario, TheOperatorsRecoveryRestartsThePassiveIntoThePair) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  // The partner's enclosures are judged by the first exchanges after boot.
  ASSERT_NO_FATAL_FAILURE(ExpectHealthy());
  EXPECT_NE(Tool({"exec", passive_, "--", "kivodyo", "recover-partner"}).code, 0)
      << "a passive node recovers nobody";
  const std::string boot = Field(passive_.c_str(), "boot");
  const testing::ToolResult r = Tool({"exec", active_, "--", "kivodyo", "recover-partner", "--json"});
  ASSERT_EQ(r.code, 0) << r.output << Logs();
  EXPECT_NE(r.output.find("\"accepted\":true"), std::string::npos) << r.output;
  ASSERT_TRUE(WaitFor(
      [&] {
        return Field(passive_.c_str(), "boot") != boot && Is(passive_.c_str(), "role", "passive") &&
               Is(passive_.c_str(), "boot_stage", "done");
      },
      kSettle))
      << Logs();
  EXPECT_EQ(Field(active_.c_str(), "role"), "active");
  // The partner came back: the recover operation is over on both nodes.
  EXPECT_TRUE(WaitFor([&] { return Look(active_).operation == "none" && Look(passive_).operation == "none"; },
                      kSettle))
      << Logs();
}

}  // namespace
}  // namespace dyo::sim::chassis
