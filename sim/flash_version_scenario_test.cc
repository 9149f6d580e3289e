// A pair whose active node A carries an older boot flash (`up
// --flash-version`): status shows each node's flash in every form, A's flash
// is read, never rewritten, while the partner power-cycles (A runs the
// pair's system from md0, so it is the node others are recovered from, not
// one to recover), md0 holds the update package and the flash version the
// boot devices should carry, and the pair never has two active nodes on md0.
// (A partner with an older flash is recovered at boot: recover_scenario.)
// Needs root.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/kv_file.h"
#include "platform/chassis/chassis_state.h"
#include "sim/chassis_boot_flash.h"
#include "sim/chassis_layout.h"
#include "sim/chassis_tool_testing.h"
#include "updater/version_info.h"

namespace dyo::sim::chassis {
namespace {

using dyo::testing::WaitFor;
using namespace std::chrono_literals;

class FlashVersion : public testing::ChassisToolTest {
 protected:
  // Each node's "flash" of `status --json`, by board.
  std::vector<std::string> JsonFlash() {
    const testing::ToolResult r = Tool({"status", "--json"});
    EXPECT_EQ(r.code, 0) << r.output;
    std::vector<std::string> out;
    json_object* doc = json_tokener_parse(r.output.c_str());
    json_object* nodes = nullptr;
    if (doc == nullptr || !json_object_object_get_ex(doc, "nodes", &nodes)) {
      ADD_FAILURE() << "no node list in " << r.output;
      json_object_put(doc);
      return out;
    }
    for (size_t i = 0; i < json_object_array_length(nodes); ++i) {
      json_object* flash = nullptr;
      out.push_back(json_object_object_get_ex(json_object_array_get_idx(nodes, i), "flash", &flash)
                        ? json_object_get_string(flash)
                        : "");
    }
    json_object_put(doc);
    return out;
  }
};

TEST_F(FlashVersion, OlderFlashOfANodeIsShownAndKeptAcrossAPowerCycle) {
  const std::string older = FlashVersionOf({41, kChassisBuild.smallfix});
  const std::string own = FlashVersionOf(kChassisBuild);
  const testing::ToolResult up =
      Tool(testing::UpWithFixedRoles({"--time-scale", "0.2", "--flash-version", "A=41"}));
  ASSERT_EQ(up.code, 0) << up.output;
  ASSERT_TRUE(WaitFor([&] { return Is("A", "role", "active") && Is("B", "running", "true"); }, 60s))
      << Logs();

  EXPECT_EQ(Field("A", "flash"), older);
  EXPECT_EQ(Field("B", "flash"), own);
  EXPECT_EQ(JsonFlash(), (std::vector<std::string>{older, own}));
  const std::string text = Tool({"status"}).output;
  EXPECT_NE(text.find("flash " + older + "\n"), std::string::npos) << text;
  // The node's own system is the one its flash carries.
  char build[16] = {};
  const std::string version = NodeRoot(dir_, *FindNode("A")) + "/etc.defaults/VERSION";
  ASSERT_GT(KLIBCFileGetKeyValue(version.c_str(), "buildnumber", build, sizeof build, 0), 0);
  EXPECT_STREQ(build, "41");

  // md0: the update package the updater reads, and a flash version.
  const std::string md0 = dyo::chassis::Chassis(dir_).ArrayRoot("md0");
  updater::PatchDescription patch;
  EXPECT_EQ(updater::ReadPatchDescription(md0 + kUpdatePackageDir, &patch), 0);
  EXPECT_EQ(patch.build_number, kPackageBuild.build);
  EXPECT_TRUE(std::filesystem::exists(md0 + kMd0FlashVersionFile));

  // A power cycle of B reads its flash again and leaves A's alone.
  const std::string boot = Field("B", "boot");
  ASSERT_EQ(Tool({"power-off", "B"}).code, 0);
  EXPECT_EQ(Field("B", "flash"), own);  // read from the flash while B is off too
  ASSERT_EQ(Tool({"power-on", "B"}).code, 0);
  ASSERT_TRUE(WaitFor([&] { return Is("B", "power", "on") && Field("B", "boot") != boot; }, 30s));
  EXPECT_EQ(Field("B", "flash"), own);
  EXPECT_EQ(Field("A", "flash"), older);
}

TEST_F(FlashVersion, UpRefusesAMalformedFlashVersionBeforeWritingAnyFlash) {
  for (const char* bad : {"B=", "B=4x", "B=0", "C=41", "41", "B=1234567890"}) {
    const testing::ToolResult r = Tool({"up", "--flash-version", "A=40", "--flash-version", bad});
    EXPECT_NE(r.code, 0) << bad;
    EXPECT_NE(r.output.find("--flash-version"), std::string::npos) << r.output;
    for (const NodeSpec& node : kNodes)
      EXPECT_FALSE(std::filesystem::exists(NodeRoot(dir_, node) + "/dev")) << bad << " " << node.name;
  }
}

}  // namespace
}  // namespace dyo::sim::chassis
