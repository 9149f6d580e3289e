// The command line: usage errors, the timer option's refusals, and the
// firmware-upgrade steps run through the installed program (the start runs
// the tool again for the timer, as the core's start does).
#include "tools/cli.h"

#include <gtest/gtest.h>
#include <json-c/json.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/exec.h"
#include "tools/cli_run_testing.h"
#include "tools/tool_node_testing.h"

namespace dyo::tools {
namespace {

using cli_testing::Outcome;
using cli_testing::RunInProcess;

using dyo::testing::ToolNode;

// The firmware-upgrade mark that the start creates and the end removes, as a path in the node
// root.
constexpr const char* kFlag = "/tmp/dyo/bios_upgrade";
// The path from which the core's upgrade start runs the tool; Install links the built program
// here.
constexpr const char* kInstalled = "/usr/kivo/kivodyo/bin/kivodyo";

// Each case must exit 2, print nothing on out and print something on err. The joined arguments
// name the failing case in the message.
TEST(KivodyoCli, UnknownOptionsAndBadArgumentsAreUsageErrors) {
  ToolNode node({0x11});
  const std::vector<std::vector<const char*>> cases = {
      {},
      {"bogus"},
      {"--status"},
      {"status", "--xml"},
      {"status", "--json", "extra"},
      {"--json"},
      {"--set_all_expander_HB_timer"},
      {"--set_all_expander_HB_timer", "600", "600"},
      {"--set_all_expander_HB_timer", "junk"},
      {"--set_all_expander_HB_timer", "0"},
      {"--set_all_expander_HB_timer", "-600"},
      {"--set_all_expander_HB_timer", "3601"},
      {"--set_all_expander_HB_timer", "600; reboot"},
      {"--bios-upgrade-start", "now"},
      {"--bios-upgrade-end", "now"},
      {"reboot"},
      {"reboot", "--json"},
      {"shutdown", "now"},
      {"shutdown", "--partner", "--partner"},
      {"sync-password", "now"},
      {"remote-exec"},
      {"remote-exec", "--json"},
      {"remote-exec", "echo", "hi"},
      {"remote-exec", "--", "echo", "hi"},
      {"buzzer"},
      {"buzzer", "on"},
      {"buzzer", "off", "--xml"},
      {"buzzer", "off", "--json", "--json"},
      {"fan-mode"},
      {"fan-mode", "1"},
      {"fan-mode", "turbo"},
      {"buzzer-setting"},
      {"buzzer-setting", ""},
      {"buzzer-setting", "a\"b"},
      {"buzzer-setting", "a\nb"},
      {"buzzer-setting", "12345678901234567890123456789012"},
      {"debug-collect"},
      {"debug-collect", "/tmp/x.tgz"},
      {"debug-collect", "--partner"},
      {"debug-collect", "--partner", ""},
      {"debug-collect", "--partner", "/tmp/x.tgz", "--partner", "/tmp/y.tgz"},
      {"debug-collect", "--partner", "/tmp/x.tgz", "--force", "--force"},
      {"debug-collect", "--partner", "/tmp/x.tgz", "--all"},
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const char* a : args) joined += std::string(a) + " ";
    const Outcome r = RunInProcess(args);
    EXPECT_EQ(r.code, kExitUsage) << joined;
    EXPECT_EQ(r.out, "") << joined;
    EXPECT_NE(r.err, "") << joined;
  }
  // The node's timer starts at 10 and no upgrade mark exists, so these checks show that no refused
  // case touched the enclosures or the mark.
  EXPECT_EQ(node.Timer(0x11), 10) << "a refused call changes nothing";
  EXPECT_FALSE(node.root().Exists(kFlag));
}

// On this test node, the power verbs are refused because the node is not active. They exit 1 with
// the reason on out, while sync-password is refused because the partner is unreachable.
TEST(KivodyoCli, PowerVerbsOnANodeThatIsNotActiveAreRefused) {
  ToolNode node({0x11});
  const struct {
    std::vector<const char*> args;
    const char* expected;
  } cases[] = {
      {{"shutdown"}, "shutdown refused: this node is not active\n"},
      {{"shutdown", "--json", "--partner"},
       "{\"command\":\"shutdown --partner\",\"accepted\":false,\"reason\":\"this node is not active\"}\n"},
      {{"reboot", "--partner"}, "reboot --partner refused: this node is not active\n"},
      {{"sync-password"}, "sync-password refused: the partner is not reachable by network\n"},
  };
  for (const auto& c : cases) {
    const Outcome r = RunInProcess(c.args);
    EXPECT_EQ(r.code, kExitFailed);
    EXPECT_EQ(r.out, c.expected);
  }
}

// The usage goes to out, with exit 0 and nothing on err.
TEST(KivodyoCli, HelpGoesToStandardOutput) {
  const Outcome r = RunInProcess({"--help"});
  EXPECT_EQ(r.code, kExitOk);
  EXPECT_NE(r.out.find("usage: kivodyo status [--json]"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

// Uses two separate nodes. The first has two enclosures, and both timers must reach 600. The
// second has DYO_CHASSIS_DIR removed, so the enclosures cannot be listed and the option exits 1.
TEST(KivodyoCli, TimerOptionSetsEveryEnclosureOrFails) {
  {
    ToolNode node({0x11, 0x22});
    const Outcome r = RunInProcess({"--set_all_expander_HB_timer", "600"});
    EXPECT_EQ(r.code, kExitOk) << r.err;
    EXPECT_EQ(node.Timer(0x11), 600);
    EXPECT_EQ(node.Timer(0x22), 600);
  }
  {
    ToolNode node({0x11});
    unsetenv("DYO_CHASSIS_DIR");
    const Outcome r = RunInProcess({"--set_all_expander_HB_timer", "600"});
    EXPECT_EQ(r.code, kExitFailed);
    EXPECT_NE(r.err.find("cannot list the enclosures"), std::string::npos) << r.err;
  }
}

TEST(KivodyoCli, StatusJsonIsOneObject) {
  ToolNode node({0x11});
  // With a status file holding local_role "2", the JSON view must show the local role as passive.
  node.root().WriteFile("/tmp/dyo/ha.status", "local_role=\"2\"\n");
  const Outcome r = RunInProcess({"status", "--json"});
  ASSERT_EQ(r.code, kExitOk);
  json_object* root = json_tokener_parse(r.out.c_str());
  ASSERT_NE(root, nullptr) << r.out;
  json_object* local = nullptr;
  json_object* role = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(root, "local", &local));
  ASSERT_TRUE(json_object_object_get_ex(local, "role", &role));
  EXPECT_STREQ(json_object_get_string(role), "passive");
  // Releases the parsed object.
  json_object_put(root);
}

// The built program, installed in the node root where the core's start runs it.
class InstalledTool : public ::testing::Test {
 protected:
  // Links the built program at kInstalled in the node root. Tests that skip this step see the
  // start fail.
  void Install() {
    node_.root().MakeDir("/usr/kivo/kivodyo/bin");
    ASSERT_EQ(symlink(DYO_KIVODYO_BIN, node_.root().Path(kInstalled).c_str()), 0);
  }
  // Runs the program as the compatibility environment does; its exit status.
  int Tool(const char* option) {
    // Runs the built program by its own path, not resolved in the node root, and returns its exit
    // status.
    ExecResult result;
    ExecOptions options;
    options.resolve_in_root = false;
    dyo::Exec({DYO_KIVODYO_BIN, option}, &result, options);
    return result.exit_code;
  }
  // Two enclosures, so the start must lengthen the timer in both.
  ToolNode node_{{0x11, 0x22}};
};

// The start sets the mark and 600 s in both enclosures, while the timer read with argument 1 keeps
// 10. The end removes the mark, and a second end still exits 0.
TEST_F(InstalledTool, UpgradeStartMarksAndProlongsThenEndClears) {
  Install();
  ASSERT_EQ(Tool("--bios-upgrade-start"), kExitOk) << node_.root().Log();
  EXPECT_TRUE(node_.root().Exists(kFlag));
  EXPECT_EQ(node_.Timer(0x11), 600);
  EXPECT_EQ(node_.Timer(0x22), 600);
  EXPECT_EQ(node_.Timer(0x11, 1), 10);

  ASSERT_EQ(Tool("--bios-upgrade-end"), kExitOk) << node_.root().Log();
  EXPECT_FALSE(node_.root().Exists(kFlag));
  EXPECT_EQ(Tool("--bios-upgrade-end"), kExitOk) << "an end without a mark is done";
}

// When the enclosures cannot be reached, the start fails, leaves no mark, and the log records the
// failure to prolong.
TEST_F(InstalledTool, UpgradeStartThatCannotProlongLeavesNoMark) {
  Install();
  unsetenv("DYO_CHASSIS_DIR");  // the enclosures cannot be reached
  EXPECT_EQ(Tool("--bios-upgrade-start"), kExitFailed);
  EXPECT_FALSE(node_.root().Exists(kFlag));
  EXPECT_NE(node_.root().Log().find("Failed to prolong expander HB"), std::string::npos);
}

// Without Install, the start cannot run the tool for the timer, so it fails, leaves no mark, and
// the timer keeps 10.
TEST_F(InstalledTool, UpgradeStartWithoutTheInstalledToolFails) {
  EXPECT_EQ(Tool("--bios-upgrade-start"), kExitFailed);
  EXPECT_FALSE(node_.root().Exists(kFlag));
  EXPECT_EQ(node_.Timer(0x11), 10);
}

}  // namespace
}  // namespace dyo::tools
