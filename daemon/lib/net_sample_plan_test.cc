#include "daemon/lib/net_sample_plan.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/testing/temp_root.h"

namespace {

using dyo::netmon::PlanEntry;

DYO_CONF_CONFIGURED_IF Configured(const char* name, int is_bond, int index, int monitored) {
  DYO_CONF_CONFIGURED_IF c{};
  c.isBond = is_bond;
  c.index = index;
  c.monitored = monitored;
  std::strncpy(c.name, name, sizeof c.name - 1);
  return c;
}

// A configured interface whose index lies outside the tables is skipped: it
// keeps its place, reads as down and is not monitored, and the entries after
// it are still sampled in their places.
TEST(SamplePlan, BadIndexEntryIsSkippedInPlace) {
  dyo::testing::TempRoot root;
  DYO_CONF_IF_INFO info{};
  info.ifs[0].monitored = 0;
  info.configured[0] = Configured("eth0", 0, 1, 1);
  info.configured[1] = Configured("eth7", 0, DYO_CONF_IF_MAX, 1);  // past the table
  info.configured[2] = Configured("bond0", 1, -1, 1);              // no bond -1
  info.configured[3] = Configured("bond1:eth2", 1, 1, 0);
  info.configuredCount = 4;

  const auto plan = dyo::netmon::SamplePlan(info);
  ASSERT_EQ(plan.size(), 5u);
  EXPECT_EQ(plan[0].name, dyo::netmon::kClusterLink);
  EXPECT_EQ(plan[1].name, "eth0");
  EXPECT_TRUE(plan[1].valid && plan[1].monitored);
  for (size_t i : {2u, 3u}) {
    EXPECT_FALSE(plan[i].valid) << plan[i].name;
    EXPECT_FALSE(plan[i].monitored) << plan[i].name;
    EXPECT_FALSE(dyo::netmon::SampleEntry(plan[i]).up) << plan[i].name;
  }
  EXPECT_TRUE(plan[4].valid);
  EXPECT_TRUE(plan[4].bond);
}

TEST(SamplePlan, AtMostTheTableOfEntriesAndBoundedNames) {
  dyo::testing::TempRoot root;
  DYO_CONF_IF_INFO info{};
  for (auto& c : info.configured) {
    c = Configured("eth0", 0, 1, 0);
    std::memset(c.name, 'x', sizeof c.name);  // no NUL inside the field
  }
  info.configuredCount = 1000;
  const auto plan = dyo::netmon::SamplePlan(info);
  EXPECT_EQ(plan.size(), dyo::netmon::kMaxEntries);
  EXPECT_EQ(plan[1].name.size(), sizeof info.configured[0].name);
}

TEST(SampleLink, MissingInterfaceReadsAsDown) {
  dyo::testing::TempRoot root;
  const auto s = dyo::netmon::SampleLink("dyo-no-such0");
  EXPECT_FALSE(s.up);
  EXPECT_EQ(s.speed, -1);
  int up = 7;
  EXPECT_EQ(DYOIfLinkStatus("dyo-no-such0", &up), -1);
  EXPECT_EQ(DYOIfLinkStatus(nullptr, &up), -1);
  EXPECT_EQ(DYOIfLinkStatus("lo", nullptr), -1);
  // The loopback is up but reports no speed: not a usable link.
  ASSERT_EQ(DYOIfLinkStatus("lo", &up), 0);
  EXPECT_EQ(up, 1);
  EXPECT_FALSE(dyo::netmon::SampleLink("lo").up);
}

}  // namespace
