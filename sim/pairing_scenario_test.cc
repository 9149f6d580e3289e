// A pair's own key. A chassis that was never installed (`up --fresh`) is
// installed with one command on one board: both boards get the same ha.conf
// (both serials and MAC lists, the monitor flags) and a random key of their
// own, kept on each board's partition 3 and on md0; the pair then boots and
// moves its role with it, its MAC list following a port added to or removed
// from the node that becomes active, and another installation makes another
// key. A
// replaced controller board that holds only the built-in key cannot join: it
// waits until the operator accepts its serial on the active node, then joins
// as passive, is recovered to the pair's boot flash and keeps the arrays'
// identities on its partition 3. The pair never has two active nodes on md0.
// Needs root.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/kv_file.h"
#include "messaging/link_key.h"
#include "platform/chassis/chassis_state.h"
#include "sim/chassis_boot_flash.h"
#include "sim/chassis_layout.h"
#include "sim/role_move_testing.h"

namespace dyo::sim::chassis {
namespace {

using dyo::testing::WaitFor;
using testing::kSettle;
using testing::kTimeScale;
using testing::ToolResult;

constexpr char kHaConf[] = "/usr/kivo/etc/kivodyo/ha.conf";
constexpr char kBootKey[] = "/dev/kivoboot3/dyo_link.key";
constexpr char kBootUuids[] = "/dev/kivoboot3/md_uuid";
constexpr char kNewSerial[] = "KV2NEWBOARD0042";

std::string Value(const std::string& file, const char* key) {
  char buf[512] = {};
  return KLIBCFileGetKeyValue(file.c_str(), key, buf, sizeof buf, 0) > 0 ? buf : "";
}

std::string Repeat(const char* word, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += (i == 0 ? "" : ",") + std::string(word);
  return out;
}

class PairScenario : public testing::RoleMoveTest {
 protected:
  std::string Root(const std::string& node) { return NodeRoot(dir_, *FindNode(node)); }
  std::string Md0() { return dyo::chassis::Chassis(dir_).ArrayRoot("md0"); }
  std::optional<link::LinkKeys> Keys(const std::string& file) { return link::LoadLinkKeys(file); }

  // Waits until `node`'s manager waits for a key: its request for the
  // operator is there. Returns the request's pairing code.
  std::string WaitingCode(const std::string& node) {
    std::string code;
    EXPECT_TRUE(WaitFor(
        [&] {
          code = Value(Root(node) + "/tmp/dyo/pair_request", "code");
          return !code.empty();
        },
        kSettle))
        << Logs();
    return code;
  }

  // A fresh chassis, installed from A; checks what the installation wrote
  // (fatal failures end the calling test).
  link::LinkKeys InstallFreshPair() {
    const ToolResult up = Tool({"up", "--fresh", "--time-scale", kTimeScale});
    EXPECT_EQ(up.code, 0) << up.output;
    WaitingCode("A");
    WaitingCode("B");
    const ToolResult r = Tool({"exec", "A", "--", "kivodyo", "install", "--json"});
    [&] { ASSERT_EQ(r.code, 0) << r.output << Logs(); }();
    if (r.code != 0) return link::DefaultLinkKeys();
    EXPECT_NE(r.output.find("\"board\":\"" + BoardSerial(dir_, *FindNode("B")) + "\""), std::string::npos)
        << r.output;
    const auto a = Keys(Root("A") + link::kLinkKeyFile), b = Keys(Root("B") + link::kLinkKeyFile);
    const auto a3 = Keys(Root("A") + kBootKey), b3 = Keys(Root("B") + kBootKey);
    EXPECT_TRUE(a && b && a3 && b3) << Logs();
    if (!a || !b || !a3 || !b3) return link::DefaultLinkKeys();
    EXPECT_TRUE(link::SameKeys(*a, *b) && link::SameKeys(*a, *a3) && link::SameKeys(*a, *b3));
    EXPECT_FALSE(link::SameKeys(*a, link::DefaultLinkKeys()));
    return *a;
  }
};

TEST_F(PairScenario, AFreshPairInstalledWithOneCommandRunsOnItsOwnKey) {
  const link::LinkKeys key = InstallFreshPair();
  if (HasFatalFailure()) return;
  const std::string sn_a = BoardSerial(dir_, *FindNode("A")), sn_b = BoardSerial(dir_, *FindNode("B"));
  for (const char* node : {"A", "B"}) {
    SCOPED_TRACE(node);
    const std::string conf = Root(node) + kHaConf;
    EXPECT_EQ(Value(conf, "sn_ha"), sn_a);
    EXPECT_EQ(Value(conf, "sn0"), sn_a);
    EXPECT_EQ(Value(conf, "sn1"), sn_b);
    EXPECT_EQ(Value(conf, "monitor_if"), Repeat("no", 9));
    EXPECT_EQ(Value(conf, "monitor_service"), Repeat("no", 16));
    // "mon.hb0" and eth0 of each board.
    const std::string mac0 = Value(conf, "mac_all0"), mac1 = Value(conf, "mac_all1");
    EXPECT_EQ(std::count(mac0.begin(), mac0.end(), ','), 1) << conf;
    EXPECT_EQ(std::count(mac1.begin(), mac1.end(), ','), 1) << conf;
    EXPECT_NE(mac0, mac1);
    EXPECT_EQ(Value(conf, "mac_all_ha"), mac0);
    struct stat st {};
    ASSERT_EQ(stat((Root(node) + link::kLinkKeyFile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  // The pair boots on that key: one active on md0, which now keeps the
  // pair's configuration and key too.
  active_ = SettledActive(kSettle);
  ASSERT_FALSE(active_.empty()) << Logs();
  passive_ = active_ == "A" ? "B" : "A";
  ASSERT_TRUE(
      WaitFor([&] { return Is("A", "boot_stage", "done") && Is("B", "boot_stage", "done"); }, kSettle))
      << Logs();
  const auto on_md0 = Keys(Md0() + link::kLinkKeyFile);
  ASSERT_TRUE(on_md0);
  EXPECT_TRUE(link::SameKeys(*on_md0, key));
  EXPECT_EQ(Value(Md0() + kHaConf, "sn1"), sn_b);

  // The role moves on that key (the active node loses its power, the
  // partner takes over; a freshly installed pair monitors no interface, so
  // the operator's switchover waits for that choice), and the pair's MAC list
  // follows the ports of the node that becomes active: a port added to both
  // boards grows it, removed again it shrinks.
  const auto ha_macs = [&] {
    const std::string list = Value(Md0() + kHaConf, "mac_all_ha");
    return list.empty() ? 0 : 1 + std::count(list.begin(), list.end(), ',');
  };
  const auto before = ha_macs();
  EXPECT_EQ(before, 2);
  const auto take_over = [&](const char* what) {
    const auto since = std::chrono::steady_clock::now();
    Run({"power-off", active_});
    ASSERT_NO_FATAL_FAILURE(ExpectBecomesActive(passive_, what, since, testing::kTakeoverBound));
    Run({"power-on", active_});
    ASSERT_NO_FATAL_FAILURE(ExpectRejoinsPassive(active_, what));
    std::swap(active_, passive_);
  };
  // Both boards get the new network port (the pair's boards are alike).
  Run({"add-port", "A"});
  Run({"add-port", "B"});
  ASSERT_NO_FATAL_FAILURE(take_over("takeover by a board with a new port"));
  EXPECT_TRUE(WaitFor([&] { return ha_macs() == before + 1; }, kSettle))
      << Value(Md0() + kHaConf, "mac_all_ha");
  Run({"remove-port", "A"});
  Run({"remove-port", "B"});
  ASSERT_NO_FATAL_FAILURE(take_over("takeover by a board without it"));
  EXPECT_TRUE(WaitFor([&] { return ha_macs() == before; }, kSettle)) << Value(Md0() + kHaConf, "mac_all_ha");
}

// Another pair installed from scratch gets another key.
TEST_F(PairScenario, EveryInstallationMakesAKeyOfItsOwn) {
  const link::LinkKeys first = InstallFreshPair();
  if (HasFatalFailure()) return;
  Tool({"down"});
  std::filesystem::remove_all(dir_);
  const link::LinkKeys second = InstallFreshPair();
  EXPECT_FALSE(link::SameKeys(first, second));
}

TEST_F(PairScenario, AReplacedBoardJoinsOnlyAfterTheOperatorAcceptsItAndIsRecovered) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  const std::string own_flash = FlashVersionOf(kChassisBuild);
  const auto pair_key = Keys(Root(active_) + link::kLinkKeyFile);
  ASSERT_TRUE(pair_key);

  // The passive board is replaced by one with a new serial, an older flash,
  // an empty partition 3 and only the built-in key.
  ASSERT_EQ(Tool({"power-off", passive_}).code, 0);
  const ToolResult replaced = Tool({"replace-board", passive_, kNewSerial});
  ASSERT_EQ(replaced.code, 0) << replaced.output;
  {
    const std::string file = Root(passive_) + link::kLinkKeyFile;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    std::ofstream(file) << link::LinkKeyText(link::DefaultLinkKeys());
    chmod(file.c_str(), 0600);
  }
  ASSERT_EQ(Tool({"power-on", passive_}).code, 0);
  const std::string code = WaitingCode(passive_);
  ASSERT_FALSE(code.empty());
  EXPECT_NE(Tool({"logs", passive_}).output.find("holds the built-in key"), std::string::npos) << Logs();

  // It does not join on its own: the active node keeps the pair, and a
  // wrong code hands nothing over.
  const auto joined_or_lost = [&] {
    return Is(passive_.c_str(), "role", "passive") || !Is(active_.c_str(), "role", "active");
  };
  EXPECT_FALSE(WaitFor(joined_or_lost, testing::kHealthyBound)) << Logs();
  const ToolResult wrong = Tool({"exec", active_, "--", "kivodyo", "pair", "--accept", kNewSerial, "--code",
                                 "0000-0000", "--wait", "20", "--json"});
  EXPECT_NE(wrong.code, 0) << wrong.output;
  EXPECT_FALSE(joined_or_lost()) << Logs();
  EXPECT_NE(Tool({"exec", passive_, "--", "kivodyo", "pair", "--accept", kNewSerial}).code, 0)
      << "only the active node accepts a board";

  // The operator's step: the board gets the key, joins, is recovered and
  // comes back passive.
  const ToolResult r =
      Tool({"exec", active_, "--", "kivodyo", "pair", "--accept", kNewSerial, "--code", code, "--json"});
  ASSERT_EQ(r.code, 0) << r.output << Logs();
  EXPECT_NE(r.output.find("\"board\":\"" + std::string(kNewSerial) + "\""), std::string::npos) << r.output;
  ASSERT_TRUE(WaitFor(
      [&] {
        return Is(passive_.c_str(), "role", "passive") && Is(passive_.c_str(), "flash", own_flash) &&
               Is(passive_.c_str(), "boot_stage", "done");
      },
      kSettle))
      << Logs();
  EXPECT_EQ(Field(active_.c_str(), "role"), "active");
  for (const std::string& file : {Root(passive_) + link::kLinkKeyFile, Root(passive_) + kBootKey}) {
    const auto keys = Keys(file);
    ASSERT_TRUE(keys) << file;
    EXPECT_TRUE(link::SameKeys(*keys, *pair_key)) << file;
  }
  const std::string remote_slot = active_ == "A" ? "sn1" : "sn0";
  EXPECT_EQ(Value(Md0() + kHaConf, remote_slot.c_str()), kNewSerial);
  EXPECT_EQ(Value(Root(passive_) + kHaConf, remote_slot.c_str()), kNewSerial);
  // The recovery left the arrays' identities on the new board's partition 3.
  const auto state = dyo::chassis::Chassis(dir_).Read();
  ASSERT_TRUE(state);
  for (const char* array : {"md0", "md1"}) {
    const auto* a = state->FindArray(array);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(Value(Root(passive_) + kBootUuids, array), a->uuid) << array;
  }
}

}  // namespace
}  // namespace dyo::sim::chassis
