// Host routes through the "/sbin/ip" stand-in: argument checks, the route
// lookup, the pairing of partner ports with local ports and bonds, and the
// mapping of partner addresses to cluster addresses.
#include "node/routing.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "node/host_if_info.h"
#include "node/ip_tool_testing.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::testing::IpCalls;

class Routing : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.MakeDir("/tmp/dyo");
    dyo::testing::InstallIpStandIn(root_);
  }
  // Writes the local cluster interface and address lists into the HA status store, which is where
  // SetRoutes reads them.
  void SetLocal(const char* ifnames, const char* ips) {
    ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_DYO_IFNAME, ifnames), 0);
    ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_DYO_IP, ips), 0);
  }
  dyo::testing::TempRoot root_;
};

TEST_F(Routing, ReplaceRunsTheToolWithEachValueAsOneArgument) {
  EXPECT_EQ(SetRoutingRule("replace", "169.254.1.1", "169.254.1.2", "mon.hb0"), 0);
  EXPECT_EQ(IpCalls(root_),
            std::vector<std::string>{"route replace 169.254.1.2 dev mon.hb0 src 169.254.1.1"});
  EXPECT_EQ(HasRoutingRule("169.254.1.2", "mon.hb0"), 0);
}

// The cases cover route keywords, networks, addresses outside the link-local range, option-like
// text, embedded spaces, short and zero-padded quads, and empty values.
TEST_F(Routing, RefusedAddressesAndDevicesNeverReachTheTool) {
  struct Case {
    const char *src, *dest, *dev;
  } cases[] = {
      {"169.254.1.1", "default", "mon.hb0"},      {"169.254.1.1", "169.254.0.0/16", "mon.hb0"},
      {"169.254.1.1", "10.0.0.2", "mon.hb0"},     {"169.254.1.1", "-6", "mon.hb0"},
      {"169.254.1.1", "169.254.1.2 dev", "eth0"}, {"169.254.1.1", "169.254.1.2", "-force"},
      {"192.168.0.1", "169.254.1.2", "mon.hb0"},  {"169.254.1.1", "169.254.1.2", "eth0 via"},
      {"169.254.1.1", "169.254.1", "mon.hb0"},    {"169.254.1.1", "", "mon.hb0"},
      {"169.254.1.1", "169.254.1.2", ""},         {"169.254.1.1", "0169.254.1.2", "mon.hb0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SetRoutingRule("replace", c.src, c.dest, c.dev), -1) << c.dest << " " << c.dev;
    EXPECT_EQ(ReplaceRoutingRule(c.src, c.dest, c.dev), -1) << c.dest << " " << c.dev;
    // A delete names no source address: only the destination and device count.
    if (std::strcmp(c.src, "169.254.1.1") == 0) {
      EXPECT_EQ(SetRoutingRule("del", c.src, c.dest, c.dev), -1) << c.dest << " " << c.dev;
    }
  }
  // No case reached the tool, not even the route lookup a delete runs before deleting.
  EXPECT_TRUE(IpCalls(root_).empty());
}

TEST_F(Routing, DeleteOnlyWhatIsThere) {
  EXPECT_EQ(SetRoutingRule("del", "169.254.1.1", "169.254.1.2", "mon.hb0"), 0);
  // The route is absent, so the delete only lists the table.
  EXPECT_EQ(IpCalls(root_), std::vector<std::string>{"route"});  // looked, ran no delete
  ASSERT_EQ(SetRoutingRule("replace", "169.254.1.1", "169.254.1.2", "mon.hb0"), 0);
  EXPECT_EQ(SetRoutingRule("del", "169.254.1.1", "169.254.1.2", "mon.hb0"), 0);
  EXPECT_EQ(IpCalls(root_).back(), "route del 169.254.1.2 dev mon.hb0");
  EXPECT_EQ(HasRoutingRule("169.254.1.2", "mon.hb0"), 1);
  EXPECT_EQ(SetRoutingRule("flush", "169.254.1.1", "169.254.1.2", "mon.hb0"), 0);  // unknown action: nothing
}

TEST_F(Routing, ToolFailureIsReported) {
  // "eth9" passes the name check, and the -1 comes from the tool's own failure for a device it
  // does not know.
  EXPECT_EQ(SetRoutingRule("replace", "169.254.1.1", "169.254.1.2", "eth9"), -1);  // unknown device
  // A non-zero code in "/ip.exit" makes every later tool call fail, the route listing included.
  root_.WriteFile("/ip.exit", "2");
  EXPECT_EQ(ReplaceRoutingRule("169.254.1.1", "169.254.1.2", "mon.hb0"), -1);
  EXPECT_EQ(HasRoutingRule("169.254.1.2", "mon.hb0"), -1);
}

TEST_F(Routing, LookupMatchesOnlySingleHostRoutesOnTheDevice) {
  struct Case {
    const char* table;
    int want;
  } cases[] = {
      {"169.254.0.0/16 dev mon.hb0 proto kernel scope link src 169.254.1.1\n", 1},
      {"169.254.1.2/32 dev mon.hb0 scope link\n", 0},
      {"169.254.1.2 dev mon.hb0 scope link src 169.254.1.1\n", 0},
      {"169.254.1.2 dev eth0 scope link\n", 1},
      {"default via 10.0.0.1 dev eth0\n169.254.1.2 dev mon.hb0\n", 0},
      {"garbage\n", -1},
      {"169.254.100.200.300.400/32 dev mon.hb0\n", -1},
      {"", 1},
  };
  // Expected results: the /16 network is a miss, /32 and bare host routes match, the device must
  // match, an empty table is a miss, and an unparsable line or an over-long prefix is an error
  // rather than a miss.
  for (const auto& c : cases) {
    root_.WriteFile("/ip.routes", c.table);
    EXPECT_EQ(HasRoutingRule("169.254.1.2", "mon.hb0"), c.want) << c.table;
  }
  EXPECT_EQ(HasRoutingRule(nullptr, "mon.hb0"), -1);
}

// Each partner bond member finds the local port of the same name. This gives two routes to the one
// partner address, each with its own local source.
TEST_F(Routing, PartnerBondMembersRouteThroughLocalPorts) {
  SetLocal("mon.hb0,eth1,eth2", "169.254.1.1,169.254.2.1,169.254.3.1");
  ASSERT_EQ(DYOAddRouting("169.254.1.2,169.254.2.2", "mon.hb0,bond0:eth1:eth2"), 0);
  EXPECT_EQ(IpCalls(root_), (std::vector<std::string>{
                                "route replace 169.254.1.2 dev mon.hb0 src 169.254.1.1",
                                "route replace 169.254.2.2 dev eth1 src 169.254.2.1",
                                "route replace 169.254.2.2 dev eth2 src 169.254.3.1",
                            }));
}

TEST_F(Routing, LocalBondMembersUseTheBondAndItsAddress) {
  SetLocal("mon.hb0,bond0:eth1:eth2", "169.254.1.1,169.254.5.1");
  ASSERT_EQ(BootSetRouting("169.254.1.2,169.254.6.2,169.254.7.2", "mon.hb0,eth1,eth2"), 0);
  EXPECT_EQ(IpCalls(root_), (std::vector<std::string>{
                                "route replace 169.254.1.2 dev mon.hb0 src 169.254.1.1",
                                "route replace 169.254.6.2 dev bond0 src 169.254.5.1",
                                "route replace 169.254.7.2 dev bond0 src 169.254.5.1",
                            }));
}

TEST_F(Routing, PartnerPortWithoutLocalPeerOrBadAddressMakesNoRoute) {
  SetLocal("mon.hb0,eth1", "169.254.1.1,169.254.2.1");
  // eth3 has no local port; the second entry is not a link-local host.
  ASSERT_EQ(DYOAddRouting(",169.254.9.9,default", "mon.hb0,eth3,eth1"), 0);
  EXPECT_TRUE(IpCalls(root_).empty());
  EXPECT_NE(root_.Log().find("szLocalIFMap for eth3 is empty"), std::string::npos);
}

TEST_F(Routing, SingleRouteFailureDoesNotFailTheCall) {
  SetLocal("mon.hb0,eth1", "169.254.1.1,169.254.2.1");
  root_.WriteFile("/ip.exit", "2");
  EXPECT_EQ(DYOAddRouting("169.254.1.2,169.254.2.2", "mon.hb0,eth1"), 0);
  // Both routes are attempted even though each one fails.
  EXPECT_EQ(IpCalls(root_).size(), 2u);
}

TEST_F(Routing, BadArgumentsAndMissingLocalLists) {
  EXPECT_EQ(DYOAddRouting(nullptr, "mon.hb0"), -1);
  EXPECT_EQ(DYOAddRouting("", "mon.hb0"), -1);
  // Before SetLocal the store holds no local lists, so the call fails before any route.
  EXPECT_EQ(DYOAddRouting("169.254.1.2", "mon.hb0"), -1);  // no local lists yet
  SetLocal("", "");
  EXPECT_EQ(DYOAddRouting("169.254.1.2", "mon.hb0"), -1);
  EXPECT_TRUE(IpCalls(root_).empty());
}

// The cases expect host address i to be replaced in place by cluster entry i+1 when the cluster
// list is one longer than the host list. An address already in the cluster list stays and gives 0.
// Any other case gives -1 and leaves the address unchanged. The Boot variant returns 0 in every
// case.
TEST(RemoteIp, MapsHostAddressesToClusterEntries) {
  dyo::testing::TempRoot root;
  struct Case {
    const char *host, *dyo, *addr;
    int want;
    const char* mapped;
  } cases[] = {
      {"10.0.0.2,10.0.1.2,10.0.2.2", "169.254.1.2,169.254.2.2,169.254.3.2,169.254.4.2", "10.0.2.2", 0,
       "169.254.4.2"},
      {"10.0.0.2", "169.254.1.2,169.254.2.2", "169.254.2.2", 0, "169.254.2.2"},
      {"10.0.0.2", "169.254.1.2,169.254.2.2", "10.9.9.9", -1, "10.9.9.9"},
      {"10.0.0.2,10.0.0.3", "169.254.1.2,169.254.2.2", "10.0.0.2", -1, "10.0.0.2"},
      {"", "169.254.1.2,169.254.2.2", "10.0.0.2", -1, "10.0.0.2"},
      {"10.0.0.2", ",", "10.0.0.2", -1, "10.0.0.2"},
      {"10.0.0.2", "", "10.0.0.2", -1, "10.0.0.2"},
  };
  for (const auto& c : cases) {
    char addr[20] = {};
    std::strcpy(addr, c.addr);
    EXPECT_EQ(GetRemoteIPToCommunicate(c.host, c.dyo, addr), c.want) << c.addr << " " << c.dyo;
    EXPECT_STREQ(addr, c.mapped);
    std::strcpy(addr, c.addr);
    EXPECT_EQ(BootGetRemoteIPToCommunicate(c.host, c.dyo, addr), 0);
  }
}

// The cases expect a ":DYO" alias on the name before any dot for data ports and VLAN parents. The
// heartbeat and loopback names give 1 and no alias, and a name starting with a dot gives -1.
TEST(DyoInterface, AliasNames) {
  dyo::testing::TempRoot root;
  struct Case {
    const char* name;
    int want;
    const char* alias;
  } cases[] = {
      {"eth1", 0, "eth1:DYO"},
      {"bond0.100", 0, "bond0:DYO"},
      {"ovs_eth2", 0, "ovs_eth2:DYO"},
      {"mon.hb0", 1, ""},
      {"lo", 1, ""},
      {".x", -1, ""},
  };
  for (const auto& c : cases) {
    char out[20] = {};
    EXPECT_EQ(DYOGetDYOInterface(c.name, out, sizeof out), c.want) << c.name;
    EXPECT_STREQ(out, c.alias) << c.name;
  }
}

}  // namespace
