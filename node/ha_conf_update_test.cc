// The MAC lists of ha.conf following the node's ports: the cluster list keeps
// its first entries and only follows the count, the node's own list becomes
// the current one.
#include "node/ha_conf_update.h"

#include <gtest/gtest.h>

#include <string>

#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/testing/node_files.h"
#include "node/ha_mac_update.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::testing::NodeFiles;
using dyo::testing::TempRoot;

constexpr char kAbsent[] = "<absent>";
constexpr char kConf[] = "/usr/kivo/etc/kivodyo/ha.conf";

// A recognisable address: the pair's own ports start with 00:11:32:aa, the
// ports the node has now with 00:11:32:bb.
std::string Macs(const char* prefix, int first, int count) {
  std::string list;
  for (int i = first; i < first + count; ++i) {
    if (!list.empty()) list += ',';
    list += std::string(prefix) + ":0" + std::to_string(i);
  }
  return list;
}

class HaConfUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.StartManager();
    node_.SetSerial("LEFT01");  // the left node: its own list is mac_all0
    node_.SetLocalRole(DYO_ROLE_ACTIVE);
    WriteConf("");
  }
  // ha.conf of the pair with `lists` (key="value" lines) behind its serials.
  void WriteConf(const std::string& lists) {
    root_.WriteFile(kConf, "sn0=\"LEFT01\"\nsn1=\"RIGHT01\"\nmac_all1=\"partner\"\n" + lists);
    ASSERT_EQ(DYOPrepareCachedConf(), 0);
    DYOCleanConfChangeFlag();
  }
  TempRoot root_;
  NodeFiles node_{root_};
};

TEST_F(HaConfUpdate, ClusterListFollowsThePortCountAndTheLocalListTheCurrentPorts) {
  const std::string pair4 = Macs("00:11:32:aa:00", 0, 4);
  const std::string now2 = Macs("00:11:32:bb:00", 0, 2);
  const std::string now4 = Macs("00:11:32:bb:00", 0, 4);
  const std::string now6 = Macs("00:11:32:bb:00", 0, 6);
  struct Case {
    const char* name;
    std::string ha;     // mac_all_ha before
    std::string local;  // mac_all0 before (kAbsent: no key)
    std::string current;
    std::string want_ha;
    std::string want_local;
    bool written;  // anything written (the change flag)
  } const cases[] = {
      {"a port gained", pair4, now4, now6, pair4 + "," + Macs("00:11:32:bb:00", 4, 2), now6, true},
      {"ports lost", pair4, now4, now2, Macs("00:11:32:aa:00", 0, 2), now2, true},
      {"same count, a port replaced", pair4, now4, Macs("00:11:32:bb:01", 0, 4), pair4,
       Macs("00:11:32:bb:01", 0, 4), true},
      {"no local list yet", pair4, kAbsent, now4, pair4, now4, true},
      {"nothing changed", pair4, now4, now4, pair4, now4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteConf("mac_all_ha=\"" + c.ha + "\"\n" + (c.local == kAbsent ? "" : "mac_all0=\"" + c.local + "\"\n"));
    ASSERT_EQ(dyo::mac::UpdateHAConf(c.current), 0) << root_.Log();
    EXPECT_EQ(node_.Conf("mac_all_ha"), c.want_ha);
    EXPECT_EQ(node_.Conf("mac_all0"), c.want_local);
    EXPECT_EQ(node_.Conf("mac_all1"), "partner");
    EXPECT_EQ(DYOIsConfChanged(), c.written ? 1 : 0);
    char cached[DYO_CONF_MAC_ALL_SIZE] = {};
    ASSERT_EQ(DYOGetHAConf(DYO_NODE_HA, DYO_CONF_MAC_ALL, cached, sizeof cached), 1);
    EXPECT_EQ(cached, c.want_ha) << "the cached copy follows the file";
  }
}

// Ten addresses do not fit the 162 bytes of a list: both lists keep nine
// whole ones, and a later start with the same ports writes nothing.
TEST_F(HaConfUpdate, TenPortsKeepNineWholeAddresses) {
  const std::string pair4 = Macs("00:11:32:aa:00", 0, 4);
  WriteConf("mac_all_ha=\"" + pair4 + "\"\n");
  const std::string now10 = Macs("00:11:32:bb:00", 0, 10);
  ASSERT_EQ(dyo::mac::UpdateHAConf(now10), 0) << root_.Log();
  EXPECT_EQ(node_.Conf("mac_all_ha"), pair4 + "," + Macs("00:11:32:bb:00", 4, 5));
  EXPECT_EQ(node_.Conf("mac_all0"), Macs("00:11:32:bb:00", 0, 9));
  EXPECT_NE(root_.Log().find("MAC list full, 1 of 10 addresses left out"), std::string::npos);

  DYOCleanConfChangeFlag();
  ASSERT_EQ(dyo::mac::UpdateHAConf(now10), 0) << root_.Log();
  EXPECT_EQ(DYOIsConfChanged(), 0);
}

TEST_F(HaConfUpdate, FailsWithoutTouchingTheListsWhenAListIsMissing) {
  const std::string before = root_.ReadFile(kConf);
  EXPECT_EQ(dyo::mac::UpdateHAConf(Macs("00:11:32:bb:00", 0, 2)), -1);  // no mac_all_ha
  EXPECT_NE(root_.Log().find("Failed to strsep"), std::string::npos);
  EXPECT_EQ(root_.ReadFile(kConf), before);

  // The test runs in a namespace without "mon.hb0": there is no current list.
  WriteConf("mac_all_ha=\"" + Macs("00:11:32:aa:00", 0, 2) + "\"\n");
  const std::string with_ha = root_.ReadFile(kConf);
  EXPECT_EQ(DYOUpdateHAConf(), -1);
  EXPECT_NE(root_.Log().find("Failed to get mac addr"), std::string::npos);
  EXPECT_EQ(root_.ReadFile(kConf), with_ha);
}

}  // namespace
