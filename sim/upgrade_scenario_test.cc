// An update of the pair through the manager in a chassis: `kivodyo update`
// on the active node installs md0's update package with the system's
// updater, the node restarts into it and has the partner's boot device
// rewritten and the partner restarted; both end on the new build with no
// update left under way and the file transfer port closed. An update the
// updater refuses leaves the partner's boot devices as they were and both
// nodes out of the update. The never-two-actives audit runs throughout.
// Needs root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/chassis/chassis_state.h"
#include "sim/chassis_boot_flash.h"
#include "sim/chassis_layout.h"
#include "sim/node_view_testing.h"
#include "updater/testing/patch_fixture.h"

namespace dyo::sim::chassis {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ToolResult;

constexpr char kPackage[] = "/volume1/upd@te";

class UpgradeScenario : public testing::NodeViewTest {
 protected:
  std::string Md0() { return dyo::chassis::Chassis(dir_).ArrayRoot("md0"); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  ToolResult Update(const std::string& package) {
    return Tool({"exec", active_, "--", "kivodyo", "update", package, "--json"});
  }
  // The operation nibble of `node`'s runtime status (-1 when unreadable).
  int Operation(const std::string& node) {
    const std::string word = Field(node.c_str(), "ha_runtime_status");
    if (word.empty() || word.find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(word) & 0xF0;
  }
  bool Settled() {
    const std::string a = Field("A", "role"), b = Field("B", "role");
    return ((a == "active" && b == "passive") || (a == "passive" && b == "active")) &&
           Is("A", "boot_stage", "done") && Is("B", "boot_stage", "done");
  }
};

TEST_F(UpgradeScenario, ThePairEndsOnTheNewBuild) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  const std::string old_flash = FlashVersionOf(kChassisBuild), new_flash = FlashVersionOf(kPackageBuild);
  ASSERT_EQ(Field("A", "flash"), old_flash);
  ASSERT_EQ(Field("B", "flash"), old_flash);
  const std::string boot_a = Field("A", "boot"), boot_b = Field("B", "boot");

  const ToolResult r = Update(kPackage);
  ASSERT_EQ(r.code, 0) << r.output << Logs();
  EXPECT_NE(r.output.find("\"accepted\":true"), std::string::npos) << r.output;

  // Both nodes restart (the installing one into its update, the partner
  // after its boot device was rewritten) and the pair settles on the new
  // build.
  const std::string build = std::to_string(kPackageBuild.build);
  ASSERT_TRUE(dyo::testing::WaitFor(
      [&] {
        return Field("A", "boot") != boot_a && Field("B", "boot") != boot_b && Settled() &&
               Field("A", "flash") == new_flash && Field("B", "flash") == new_flash &&
               !fs::exists(Md0() + "/.dyo_upgrade") && Operation("A") == 0 && Operation("B") == 0;
      },
      testing::kSettle * 2))
      << "A " << Field("A", "flash") << " B " << Field("B", "flash") << " ops " << Operation("A") << "/"
      << Operation("B") << "\n"
      << Logs();
  active_ = Field("A", "role") == "active" ? "A" : "B";
  passive_ = active_ == "A" ? "B" : "A";
  // The running systems: the active one from md0, the passive from its flash.
  EXPECT_TRUE(dyo::testing::WaitFor([&] {
    return Field(active_.c_str(), "local_host_version") == build &&
           Field(passive_.c_str(), "local_host_version") == build;
  })) << Field(active_.c_str(), "local_host_version")
      << " " << Field(passive_.c_str(), "local_host_version");
  // No transfer is left waiting on either node.
  EXPECT_TRUE(dyo::testing::WaitFor([&] { return !Listening("A") && !Listening("B"); }, 30s));
  // The update was staged on md0 and applied at the restart.
  EXPECT_FALSE(fs::exists(Md0() + "/volume1/KivoUpgrade.tar"));
  EXPECT_TRUE(fs::exists(Md0() + "/.kivo/patch/checksum.kivo"));
}

// The passive node refuses the verb; the updater refuses a package made for
// another model: the manager is told, both nodes leave the update, and
// nothing is written to either boot device.
TEST_F(UpgradeScenario, ARefusedUpdateLeavesThePartnerUntouched) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  // The pair is updated from the active node only.
  const ToolResult passive = Tool({"exec", passive_, "--", "kivodyo", "update", kPackage});
  EXPECT_EQ(passive.code, 1) << passive.output;
  EXPECT_NE(passive.output.find("update refused: this node is not the active one"), std::string::npos)
      << passive.output;

  const std::string other = "/volume1/other@te";
  fs::copy(Md0() + kPackage, Md0() + other, fs::copy_options::recursive);
  {
    std::string v = Read(Md0() + other + "/VERSION");
    const size_t at = v.find("unique=\"kv_model\"");
    ASSERT_NE(at, std::string::npos) << v;
    v.replace(at, 17, "unique=\"kv_other\"");
    std::ofstream(Md0() + other + "/VERSION", std::ios::trunc) << v;
  }
  const auto passive_before = BootDevices(passive_), active_before = BootDevices(active_);
  const std::string flash_version = Read(Md0() + "/.flash_version");
  const std::string boot_a = Field("A", "boot"), boot_b = Field("B", "boot");

  const ToolResult r = Update(other);
  EXPECT_EQ(r.code, 1) << r.output << Logs();
  EXPECT_NE(r.output.find("the updater failed (code 12)"), std::string::npos) << r.output;

  EXPECT_TRUE(dyo::testing::WaitFor([&] { return Operation(active_) == 0 && Operation(passive_) == 0; }))
      << Operation(active_) << "/" << Operation(passive_) << Logs();
  EXPECT_FALSE(fs::exists(Md0() + "/.dyo_upgrade"));
  // The version the boot devices should carry is the old one again.
  EXPECT_EQ(Read(Md0() + "/.flash_version"), flash_version);
  EXPECT_EQ(BootDevices(passive_), passive_before);
  EXPECT_EQ(BootDevices(active_), active_before);
  // Nobody restarted; the roles stay.
  EXPECT_EQ(Field("A", "boot"), boot_a);
  EXPECT_EQ(Field("B", "boot"), boot_b);
  EXPECT_TRUE(Settled());
  // No recover archive was served.
  EXPECT_FALSE(Listening(active_));
}

}  // namespace
}  // namespace dyo::sim::chassis
