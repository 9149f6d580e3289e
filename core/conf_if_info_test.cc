/*
 * Tests the interface-name parser and the configured-interface builder against ha.conf and
 * ha.status files written under a temporary root. In ConfIfInfoTest, SetUp makes this node active
 * and sets a five-item monitor list (heartbeat, then eth0 to eth3). Each test then sets the four
 * status lists through Interfaces before calling DYOGetConfIfInfo. The name table checks the
 * return code for every case, and the parsed number only when parsing succeeds.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/testing/node_files.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::testing::NodeFiles;
using dyo::testing::TempRoot;

// checkEth and checkBond choose which prefixes are accepted. The parser accepts a sign and any
// size, so "eth-1" and "eth12" succeed here. Range checks happen only in the builder.
TEST(ParseIFIndexTest, NamesAndChecks) {
  struct Case {
    const char* name;
    int eth, bond;
    int rc, index;
  } const cases[] = {
      {"eth0", 1, 0, 0, 0},      {"eth7", 1, 0, 0, 7},    {"ovs_eth3", 1, 0, 0, 3}, {"bond2", 0, 1, 0, 2},
      {"ovs_bond1", 0, 1, 0, 1}, {"bond2", 1, 0, -1, -1}, {"eth1", 0, 1, -1, -1},   {"eth", 1, 1, -1, -1},
      {"lo", 1, 1, -1, -1},      {"eth-1", 1, 0, 0, -1},  {"eth12", 1, 1, 0, 12},   {"eth1", 0, 0, -1, -1},
  };
  for (const Case& c : cases) {
    int index = -1;
    EXPECT_EQ(DYOParseIFIndex(c.name, &index, c.eth, c.bond), c.rc) << c.name;
    if (c.rc == 0) {
      EXPECT_EQ(index, c.index) << c.name;
    }
  }
  int index;
  EXPECT_EQ(DYOParseIFIndex(nullptr, &index, 1, 1), -1);
  EXPECT_EQ(DYOParseIFIndex("eth0", nullptr, 1, 1), -1);
  EXPECT_EQ(DYOValidateIFPrefix("ovs_bond0", 0, 1), 1);
  EXPECT_EQ(DYOValidateIFPrefix("ovs_bond0", 1, 0), 0);
  EXPECT_EQ(DYOValidateIFPrefix("eth0", 0, 0), 0);
}

class ConfIfInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.StartManager();
    node_.SetLocalRole(DYO_ROLE_ACTIVE);
    // heartbeat, eth0..eth3
    node_.SetConf("monitor_if", "yes,yes,no,yes,no");
  }
  void Interfaces(const char* names, const char* statics, const char* local, const char* remote) {
    node_.SetStatus("local_host_ifname", names);
    node_.SetStatus("local_if_has_static_ip", statics);
    node_.SetStatus("local_host_if_speed", local);
    node_.SetStatus("remote_host_if_speed", remote);
  }
  TempRoot root_;
  NodeFiles node_{root_};
};

TEST_F(ConfIfInfoTest, JoinsPlainInterfacesAndBonds) {
  // eth0 is position 1: static "yes", local item 1 = 100, and remote item 1 (eth0 + 1) = 1000.
  // bond1 is position 2: static "no", with members eth1 and eth2 taking local speeds 100 and 1000
  // from "100:1000". The monitor list "yes,yes,no,yes,no" leaves eth1 unmonitored.
  Interfaces("eth0,bond1:eth1:eth2", "yes,no", "1000,100,100:1000", "10000,1000,100,1000");
  DYO_CONF_IF_INFO info;
  ASSERT_EQ(DYOGetConfIfInfo(&info), 0);
  EXPECT_EQ(info.ifCount, 4);  // heartbeat + eth0..eth2
  // bondCount is the highest bond number + 1. bond1 gives 2 even though bonds[0] stays empty.
  EXPECT_EQ(info.bondCount, 2);
  EXPECT_EQ(info.configuredCount, 2);

  const DYO_CONF_IF_ENTRY& hb = info.ifs[0];
  EXPECT_EQ(hb.ifIndex, 0);
  EXPECT_EQ(hb.monitored, 1);
  EXPECT_EQ(hb.localSpeed, 1000);
  EXPECT_EQ(hb.remoteSpeed, 10000);

  const DYO_CONF_IF_ENTRY& eth0 = info.ifs[1];
  EXPECT_EQ(eth0.ifIndex, 1);
  EXPECT_EQ(eth0.bondIndex, -1);
  EXPECT_EQ(eth0.present, 1);
  EXPECT_EQ(eth0.monitored, 1);
  EXPECT_EQ(eth0.staticIp, 1);
  EXPECT_EQ(eth0.localSpeed, 100);  // local speed item 1 (position 1)
  EXPECT_EQ(eth0.remoteSpeed, 1000);

  EXPECT_EQ(info.ifs[2].bondIndex, 1);
  EXPECT_EQ(info.ifs[2].monitored, 0);
  EXPECT_EQ(info.ifs[2].localSpeed, 100);
  EXPECT_EQ(info.ifs[3].monitored, 1);
  EXPECT_EQ(info.ifs[3].localSpeed, 1000);
  // eth3 is not configured, so its entry keeps the -1 marker.
  EXPECT_EQ(info.ifs[4].ifIndex, -1);

  const DYO_CONF_BOND_ENTRY& bond = info.bonds[1];
  EXPECT_EQ(bond.bondIndex, 1);
  EXPECT_EQ(bond.memberCount, 2);
  EXPECT_EQ(bond.monitored, 1);
  EXPECT_EQ(bond.staticIp, 0);
  EXPECT_EQ(bond.localSpeed, 100);
  // eth1's remote speed of 100 is smaller than eth2's 1000.
  EXPECT_EQ(bond.remoteSpeed, 100);
  EXPECT_EQ(info.bonds[0].bondIndex, -1);

  EXPECT_EQ(info.configured[0].isBond, 0);
  EXPECT_EQ(info.configured[0].index, 1);
  EXPECT_STREQ(info.configured[0].name, "eth0");
  EXPECT_EQ(info.configured[1].isBond, 1);
  EXPECT_EQ(info.configured[1].index, 1);
  EXPECT_STREQ(info.configured[1].name, "bond1");
  EXPECT_EQ(info.configured[2].index, -1);
  EXPECT_EQ(DYOIsHeartbeatLinkNormal(), 1);
}

TEST_F(ConfIfInfoTest, JuniorNodeIgnoresMonitorFlags) {
  // A junior node skips the monitor list, so every flag is 0. The empty speed lists leave the
  // heartbeat speed unknown.
  node_.SetLocalRole(DYO_ROLE_JUNIOR);
  Interfaces("eth0", "no", "", "");
  DYO_CONF_IF_INFO info;
  ASSERT_EQ(DYOGetConfIfInfo(&info), 0);
  EXPECT_EQ(info.ifs[0].monitored, 0);
  EXPECT_EQ(info.ifs[1].monitored, 0);
  EXPECT_EQ(info.ifs[1].localSpeed, -1);
  EXPECT_EQ(DYOIsHeartbeatLinkNormal(), 0);
}

// Numbers parsed from interface names index tables of 9 entries: out of
// range they fail the call and leave the caller's record untouched.
TEST_F(ConfIfInfoTest, IndicesOutOfRangeFailWithoutWriting) {
  // Twelve "yes" items make the monitor list long enough, so each failure comes from the index
  // range and not from the list length.
  node_.SetConf("monitor_if", "yes,yes,yes,yes,yes,yes,yes,yes,yes,yes,yes,yes");
  const char* names[] = {"eth8", "eth-1", "bond9", "bond-1", "bond0:eth8", "bond0:eth-2", "eth99999"};
  for (const char* name : names) {
    Interfaces(name, "no", "", "");
    DYO_CONF_IF_INFO info;
    // The record is filled with a pattern first. The check on ifCount below shows that nothing was
    // copied back on failure.
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(DYOGetConfIfInfo(&info), -1) << name;
    EXPECT_EQ(info.ifCount, 0x5A5A5A5A) << name;
  }
}

TEST_F(ConfIfInfoTest, Failures) {
  struct Case {
    const char* names;
    const char* monitor;
  } const cases[] = {
      {"eth3", "yes,no"},                                              // monitor list too short
      {"eth0,eth1,eth2,eth3,eth4,eth5,eth6,eth7,bond0,bond1", "yes"},  // more than 9 names
      {"wlan0", "yes,yes"},                                            // not a number
  };
  // The static and speed lists are empty in these cases, so only the names and the monitor list
  // decide the outcome.
  for (const Case& c : cases) {
    node_.SetConf("monitor_if", c.monitor);
    Interfaces(c.names, "", "", "");
    DYO_CONF_IF_INFO info;
    EXPECT_EQ(DYOGetConfIfInfo(&info), -1) << c.names;
  }
  EXPECT_EQ(DYOGetConfIfInfo(nullptr), -1);
}

}  // namespace
