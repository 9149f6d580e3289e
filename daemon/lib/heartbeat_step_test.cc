#include "daemon/lib/heartbeat_step.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <vector>

#include "core/dyo_types.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::hb::HeartbeatEnv;
using dyo::hb::HeartbeatLimits;
using dyo::hb::HeartbeatPass;
using dyo::hb::HeartbeatState;
using dyo::hb::Receipt;

struct Report {
  int pass;
  uint32_t bits;
  uint32_t last;
  bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Report& r) {
  return os << "{pass " << r.pass << ": " << r.bits << " after " << r.last << "}";
}

// A node's surroundings, pass by pass: the heartbeat queue, the expander,
// the roles, and every report, failback, rescan, reload and send made.
struct FakeEnv : HeartbeatEnv {
  int pass = 0;
  std::deque<Receipt> queue;
  std::function<int(int pass)> expander = [](int) { return 1; };
  int local_role = DYO_ROLE_PASSIVE;
  int remote_role = DYO_ROLE_ACTIVE;
  int operation = DYO_OP_NONE;
  bool alive_by_net = true;
  bool rescan_forces = false;
  bool reload_ok = true;
  bool report_ok = true;
  bool send_ok = true;
  bool store_ok = true;

  std::vector<Report> reports;
  std::vector<int> failbacks, rescans, reloads, sends;
  std::vector<bool> stores;

  Receipt TakeRecord() override {
    if (queue.empty()) return Receipt::kNothing;
    const Receipt r = queue.front();
    queue.pop_front();
    return r;
  }
  void DrainRecords() override { queue.clear(); }
  int ReadExpander() override { return expander(pass); }
  bool StoreExpanderAlive(bool alive) override {
    stores.push_back(alive);
    return store_ok;
  }
  int LocalRole() override { return local_role; }
  int RemoteRole() override { return remote_role; }
  int RuntimeOperation() override { return operation; }
  bool RescanOnPassive() override {
    rescans.push_back(pass);
    return rescan_forces;
  }
  bool ReloadRuntimeStatus() override {
    reloads.push_back(pass);
    return reload_ok;
  }
  bool SendReport(uint32_t bits, uint32_t last) override {
    if (report_ok) reports.push_back({pass, bits, last});
    return report_ok;
  }
  bool SendFailback() override {
    failbacks.push_back(pass);
    return true;
  }
  bool RemoteAliveByNet() override { return alive_by_net; }
  bool SendNetHeartbeat() override {
    if (send_ok) sends.push_back(pass);
    return send_ok;
  }
};

const HeartbeatLimits kLimits = HeartbeatLimits::FromTimings();

// Runs passes `from` to `to` (1 = the monitor's first pass); `before` may
// change the surroundings at the start of each.
void Passes(HeartbeatState& s, FakeEnv& env, int from, int to,
            const std::function<void(int, FakeEnv&)>& before = nullptr) {
  for (int p = from; p <= to; ++p) {
    env.pass = p;
    if (before) before(p, env);
    HeartbeatPass(s, env, kLimits);
  }
}

TEST(HeartbeatStep, LimitsFollowTheNominalTimings) {
  EXPECT_EQ(kLimits.loss_passes, 15);
  EXPECT_EQ(kLimits.send_passes, 5);
  EXPECT_EQ(kLimits.rescan_passes, 5);
  EXPECT_EQ(kLimits.hang_passes, 600);
}

// What a node reports in its first 20 passes, by its role and what arrives.
struct FirstReportsCase {
  const char* name;
  int role;
  bool expander;       // the partner's expander heartbeat is seen
  bool net_each_pass;  // a network heartbeat arrives every pass
  std::vector<Report> reports;
  std::vector<int> failbacks;
};

void PrintTo(const FirstReportsCase& c, std::ostream* os) { *os << c.name; }

class FirstReports : public ::testing::TestWithParam<FirstReportsCase> {};

TEST_P(FirstReports, ReportsEveryChangeOnce) {
  dyo::testing::TempRoot root;
  const FirstReportsCase& c = GetParam();
  FakeEnv env;
  env.local_role = c.role;
  env.expander = [&](int) { return c.expander ? 1 : 0; };
  HeartbeatState s = HeartbeatState::Initial(c.role);
  Passes(s, env, 1, 20, [&](int, FakeEnv& e) {
    if (c.net_each_pass) e.queue.push_back(Receipt::kHeartbeat);
  });
  EXPECT_EQ(env.reports, c.reports);
  EXPECT_EQ(env.failbacks, c.failbacks);
}

INSTANTIATE_TEST_SUITE_P(
    HeartbeatStep, FirstReports,
    ::testing::Values(
        // The passive assumes its partner; the network heartbeat stays away
        // for 15 s while the expander still sees the partner.
        FirstReportsCase{"PassiveKeepsExpander", DYO_ROLE_PASSIVE, true, false, {{1, 3, 3}, {16, 2, 3}}, {}},
        // Neither channel: the expander loss at once, the network loss at
        // 15 s, and then the failback of the partner's locks.
        FirstReportsCase{"PassiveLosesBoth", DYO_ROLE_PASSIVE, false, false, {{1, 1, 3}, {16, 0, 1}}, {16}},
        FirstReportsCase{"ActiveSeesBoth", DYO_ROLE_ACTIVE, true, true, {{1, 3, 0}}, {}},
        FirstReportsCase{"ActiveSeesExpanderOnly", DYO_ROLE_ACTIVE, true, false, {{1, 2, 0}}, {}},
        FirstReportsCase{"JuniorAlone", DYO_ROLE_JUNIOR, false, false, {{1, 0, 0}}, {1}}),
    [](const auto& info) { return info.param.name; });

TEST(HeartbeatStep, HeartbeatsOfOnePassCountAsOne) {
  dyo::testing::TempRoot root;
  FakeEnv env;
  env.local_role = DYO_ROLE_ACTIVE;
  HeartbeatState s = HeartbeatState::Initial(DYO_ROLE_ACTIVE);
  // Two heartbeats wait at the first pass, none after: the loss counts from
  // the first pass, not from a second look at the queue.
  env.queue = {Receipt::kHeartbeat, Receipt::kHeartbeat};
  Passes(s, env, 1, 20);
  EXPECT_TRUE(env.queue.empty());
  EXPECT_EQ(env.reports, (std::vector<Report>{{1, 3, 0}, {16, 2, 3}}));
}

TEST(HeartbeatStep, OnlyNetworkHeartbeatsKeepThePartnerAlive) {
  dyo::testing::TempRoot root;
  for (Receipt other : {Receipt::kOtherRecord, Receipt::kError}) {
    FakeEnv env;
    HeartbeatState s = HeartbeatState::Initial(DYO_ROLE_PASSIVE);
    Passes(s, env, 1, 16, [&](int, FakeEnv& e) { e.queue.push_back(other); });
    EXPECT_EQ(env.reports.back(), (Report{16, 2, 3})) << static_cast<int>(other);
  }
}

TEST(HeartbeatStep, AFailedReportIsSentAgainUntilItGoesOut) {
  dyo::testing::TempRoot root;
  FakeEnv env;
  env.report_ok = false;
  HeartbeatState s = HeartbeatState::Initial(DYO_ROLE_ACTIVE);
  Passes(s, env, 1, 3);
  EXPECT_TRUE(env.reports.empty());
  env.report_ok = true;
  Passes(s, env, 4, 6);
  // The change of the first pass, reported against the bits last reported.
  EXPECT_EQ(env.reports, (std::vector<Report>{{4, 2, 0}}));
}

TEST(HeartbeatStep, ExpanderStateIsStoredOnlyWhenItChanges) {
  dyo::testing::TempRoot root;
  FakeEnv env;
  env.expander = [](int pass) { return pass < 10 ? 1 : pass < 12 ? -1 : pass < 14 ? 0 : 1; };
  HeartbeatState s = HeartbeatState::Initial(DYO_ROLE_ACTIVE);
  Passes(s, env, 1, 20);
  EXPECT_EQ(env.stores, (std::vector<bool>{true, false, true}));

  // A failed write is tried again at the next pass, and only then.
  FakeEnv failing;
  failing.store_ok = false;
  HeartbeatState t = HeartbeatState::Initial(DYO_ROLE_ACTIVE);
  Passes(t, failing, 1, 3);
  EXPECT_EQ(failing.stores.size(), 3u);
  failing.store_ok = true;
  Passes(t, failing, 4, 8);
  EXPECT_EQ(failing.stores.size(), 4u);
}

TEST(HeartbeatStep, UnknownExpanderAnswerChangesNothing) {
  dyo::testing::TempRoot root;
  FakeEnv env;
  env.expander = [](int) { return 7; };
  HeartbeatState s = HeartbeatState::Initial(DYO_ROLE_PASSIVE);
  env.queue.push_back(Receipt::kHeartbeat);
  Passes(s, env, 1, 3);
  EXPECT_TRUE(env.reports.empty());
  EXPECT_TRUE(env.stores.empty());
  EXPECT_NE(root.Log().find("Unknown return value on get remote expander hb"), std::string::npos);
}

TEST(HeartbeatStep, NetworkHeartbeatLeavesEveryPeriodWhileThePartnerIsReachable) {
  dyo::testing::TempRoot root;
  FakeEnv env;
  HeartbeatState s = HeartbeatState::Initial(DYO_ROLE_ACTIVE);
  Passes(s, env, 1, 16);
  EXPECT_EQ(env.sends, (std::vector<int>{6, 11, 16}));

  // Unreachable: nothing leaves, and the first pass it is reachable again sends.
  FakeEnv away;
  away.alive_by_net = false;
  HeartbeatState t = HeartbeatState::Initial(DYO_ROLE_ACTIVE);
  Passes(t, away, 1, 12, [](int pass, FakeEnv& e) { e.alive_by_net = pass >= 9; });
  EXPECT_EQ(away.sends, (std::vector<int>{9}));

  // A failed send is tried again at every pass.
  FakeEnv failing;
  HeartbeatState u = HeartbeatState::Initial(DYO_ROLE_ACTIVE);
  Passes(u, failing, 1, 12, [](int pass, FakeEnv& e) { e.send_ok = pass >= 8; });
  EXPECT_EQ(failing.sends, (std::vector<int>{8}));
}

// A passive node without its partner rescans every 5 passes; a rescan that
// finds the node healthy reports the bits again.
TEST(HeartbeatStep, PassiveWithoutPartnerRescansAndReportsAgain) {
  dyo::testing::TempRoot root;
  FakeEnv env;
  env.expander = [](int) { return 0; };
  env.rescan_forces = true;
  HeartbeatState s = HeartbeatState::Initial(DYO_ROLE_PASSIVE);
  Passes(s, env, 1, 25);
  // The bits reach 0 at pass 16 (15 s after the first); rescans count from there.
  EXPECT_EQ(env.rescans, (std::vector<int>{20, 25}));
  EXPECT_EQ(env.reports, (std::vector<Report>{{1, 1, 3}, {16, 0, 1}, {20, 0, 0}, {25, 0, 0}}));

  // A partner that comes back stops the rescans and restarts their count.
  Passes(s, env, 26, 40, [](int pass, FakeEnv& e) {
    if (pass >= 27 && pass < 30) e.queue.push_back(Receipt::kHeartbeat);
  });
  EXPECT_EQ(env.rescans, (std::vector<int>{20, 25}));
  EXPECT_EQ(env.reports.back(), (Report{27, 1, 0}));
}

TEST(HeartbeatStep, RescanWatchDependsOnRoleAndPartner) {
  dyo::testing::TempRoot root;
  struct Case {
    int local, remote;
    bool partner_seen;
    size_t rescans;
  };
  const Case cases[] = {
      {DYO_ROLE_PASSIVE, DYO_ROLE_ACTIVE, true, 0},  // the active is there
      {DYO_ROLE_PASSIVE, DYO_ROLE_JUNIOR, true, 5},  // a junior partner is watched
      {DYO_ROLE_PASSIVE, DYO_ROLE_ACTIVE, false, 2},
      {DYO_ROLE_ACTIVE, DYO_ROLE_PASSIVE, false, 0},  // only a passive rescans
  };
  for (const Case& c : cases) {
    FakeEnv env;
    env.local_role = c.local;
    env.remote_role = c.remote;
    env.expander = [&](int) { return c.partner_seen ? 1 : 0; };
    HeartbeatState s = HeartbeatState::Initial(c.local);
    // Past the network loss, then ten passes more.
    Passes(s, env, 1, 25, [&](int, FakeEnv& e) {
      if (c.partner_seen) e.queue.push_back(Receipt::kHeartbeat);
    });
    EXPECT_EQ(env.rescans.size(), c.rescans) << c.local << " " << c.remote << " " << c.partner_seen;
  }
}

TEST(HeartbeatStep, HungSwitchoverIsReloadedAfterItsLimit) {
  dyo::testing::TempRoot root;
  FakeEnv env;
  env.expander = [](int) { return 0; };
  env.operation = DYO_OP_SWITCHOVER;
  HeartbeatState s = HeartbeatState::Initial(DYO_ROLE_PASSIVE);
  Passes(s, env, 1, 16);  // the partner is lost: the watch starts at pass 16
  env.reports.clear();
  // One reload after 600 passes of the watch; its success reports the bits
  // again and starts the count afresh.
  Passes(s, env, 17, 16 + 600 + 10);
  EXPECT_EQ(env.reloads, (std::vector<int>{16 + 599}));
  EXPECT_EQ(env.reports, (std::vector<Report>{{16 + 599, 0, 0}}));
  EXPECT_NE(root.Log().find("Switchover/failover timeout[600s]"), std::string::npos);
}

TEST(HeartbeatStep, FailedReloadIsTriedAgainEveryPass) {
  dyo::testing::TempRoot root;
  FakeEnv env;
  env.expander = [](int) { return 0; };
  env.operation = DYO_OP_FAILOVER;
  env.reload_ok = false;
  HeartbeatState s = HeartbeatState::Initial(DYO_ROLE_PASSIVE);
  Passes(s, env, 1, 16 + 602);
  EXPECT_EQ(env.reloads, (std::vector<int>{615, 616, 617, 618}));
  // Other operations never count as hung.
  FakeEnv upgrading;
  upgrading.expander = [](int) { return 0; };
  upgrading.operation = DYO_OP_UPGRADE;
  HeartbeatState t = HeartbeatState::Initial(DYO_ROLE_PASSIVE);
  Passes(t, upgrading, 1, 700);
  EXPECT_TRUE(upgrading.reloads.empty());
}

}  // namespace
