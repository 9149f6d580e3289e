// The active role moves: in a chassis at a quarter of the system's timings
// the active node loses its power, its manager, or every channel to its
// partner, and the operator asks for switchovers. The pair ends each time
// with one active node on md0 holding every disk and the other passive (or
// on its way back), and the audit of the fixture checks at every poll that
// never two nodes run on md0 as active holding disks, and bounds the time
// both claim "active". Each scenario prints how long the move took beside
// its bound. Needs root.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "sim/chassis_layout.h"
#include "sim/role_move_testing.h"

namespace dyo::sim::chassis {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

using testing::kFencedActiveBound;
using testing::kHealthyBound;
using testing::kNetLoss;
using testing::kSlack;
using testing::kSwitchoverBound;
using testing::kTakeoverBound;
using testing::Scaled;
using testing::ToolResult;

class RoleMove : public testing::RoleMoveTest {};

TEST_F(RoleMove, ActiveLosesPowerThePassiveTakesOverAndTheOldActiveReturnsPassive) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  const auto since = steady_clock::now();
  Run({"power-off", active_});
  ASSERT_NO_FATAL_FAILURE(ExpectBecomesActive(passive_, "takeover after power loss", since, kTakeoverBound));
  Run({"power-on", active_});
  ASSERT_NO_FATAL_FAILURE(ExpectRejoinsPassive(active_, "old active powered on"));
  EXPECT_TRUE(ActiveWithEveryDisk(passive_));
}

// The active's manager dies: its heartbeats stop, the passive takes over and
// preempts md0's disks; the old active, fenced, is restarted by md0's member
// monitor and comes back passive.
TEST_F(RoleMove, ActiveManagerKilledThePairEndsWithOneRunningActive) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(kHealthyBound);
  // The dead manager's node keeps its "active" record until the member
  // monitor restarts it.
  both_active_bound_ = kTakeoverBound + kFencedActiveBound;
  const auto since = steady_clock::now();
  Run({"kill-manager", active_});
  ASSERT_NO_FATAL_FAILURE(
      ExpectBecomesActive(passive_, "takeover from a dead manager", since, kTakeoverBound));
  ASSERT_NO_FATAL_FAILURE(
      ExpectStopsBeingActive(active_, "the dead manager's node", steady_clock::now(), kFencedActiveBound));
  ASSERT_NO_FATAL_FAILURE(ExpectRejoinsPassive(active_, "the dead manager's node"));
  EXPECT_TRUE(ActiveWithEveryDisk(passive_));
}

// Every channel between the nodes is cut while both keep their disks: the
// passive takes over; the old active, preempted, stops being active; once
// the links heal the pair has one active and one passive node.
TEST_F(RoleMove, FullPartitionThePassiveTakesOverAndTheOldActiveYields) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(kHealthyBound);
  both_active_bound_ = kTakeoverBound + kFencedActiveBound;
  const auto since = steady_clock::now();
  for (const char* what : {"network", "lan", "heartbeat"}) Run({"cut-link", what});
  ASSERT_NO_FATAL_FAILURE(
      ExpectBecomesActive(passive_, "takeover across a partition", since, kTakeoverBound));
  const auto taken = steady_clock::now();
  for (const char* what : {"heartbeat", "lan", "network"}) Run({"heal-link", what});
  ASSERT_NO_FATAL_FAILURE(
      ExpectStopsBeingActive(active_, "the partitioned old active", taken, kFencedActiveBound));
  ASSERT_NO_FATAL_FAILURE(ExpectRejoinsPassive(active_, "the partitioned old active"));
  EXPECT_TRUE(ActiveWithEveryDisk(passive_));
}

// The active loses its SAS path: md0 loses every member on it and the
// volume monitor reports the crash; the partner, alive on the network and
// seeing every disk, ends active with every disk.
TEST_F(RoleMove, ActiveLosesItsSasPathTheRoleMovesToThePartner) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(kHealthyBound);
  both_active_bound_ = kTakeoverBound + kFencedActiveBound;
  const auto since = steady_clock::now();
  Run({"cut-link", "expander", active_});
  Run({"exec", active_, "--", DYO_NODE_CALL, "volume-crash"});
  ASSERT_NO_FATAL_FAILURE(ExpectBecomesActive(passive_, "role move after a lost SAS path", since,
                                              kFencedActiveBound + kTakeoverBound));
  ASSERT_NO_FATAL_FAILURE(ExpectStopsBeingActive(active_, "the active without a SAS path", since,
                                                 kFencedActiveBound + kTakeoverBound));
}

TEST_F(RoleMove, ChannelCutsOneAtATimeMoveNoRole) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  // The expander heartbeat alone, for longer than a takeover would take.
  Run({"cut-link", "heartbeat"});
  ASSERT_NO_FATAL_FAILURE(ExpectRolesHeldFor(kTakeoverBound, "expander heartbeat cut"));
  Run({"heal-link", "heartbeat"});
  // The network: the cluster link and the LAN.
  Run({"cut-link", "network"});
  Run({"cut-link", "lan"});
  ASSERT_NO_FATAL_FAILURE(ExpectRolesHeldFor(kTakeoverBound, "cluster link and LAN cut"));
  Run({"heal-link", "lan"});
  Run({"heal-link", "network"});
  ExpectSteady(Scaled(kNetLoss) + kSlack);
  EXPECT_TRUE(ActiveWithEveryDisk(active_));
}

TEST_F(RoleMove, SwitchoverMovesTheRoleAndASecondOneMovesItBack) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(kHealthyBound);
  ExpectHealthy();
  ASSERT_NO_FATAL_FAILURE(ExpectSwitchover("first switchover"));
  ExpectSteady(kHealthyBound);
  ExpectHealthy();
  ASSERT_NO_FATAL_FAILURE(ExpectSwitchover("second switchover"));
}

TEST_F(RoleMove, SwitchoverOnThePassiveNodeIsRefusedAndMovesNothing) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  const ToolResult r = Switchover(passive_);
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("\"accepted\":false"), std::string::npos) << r.output;
  ASSERT_NO_FATAL_FAILURE(ExpectRolesHeldFor(kSwitchoverBound, "refused switchover"));
}

// A switchover the pair is not fit for is refused with its reason and moves
// nothing: a task on the passive node that forbids a power-off, then the
// passive's only monitored port down.
TEST_F(RoleMove, SwitchoverIsRefusedWhileThePartnerIsUnfitAndMovesNothing) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(kHealthyBound);
  ExpectHealthy();
  const std::string tasks = NodeRoot(dir_, *FindNode(passive_)) + "/tmp/dyo/sim/blocking_tasks";
  std::filesystem::create_directories(std::filesystem::path(tasks).parent_path());
  std::ofstream(tasks) << "1 raid_rebuild\n";
  ToolResult r = Switchover(active_);
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("raid_rebuild"), std::string::npos) << r.output;
  std::filesystem::remove(tasks);
  ASSERT_NO_FATAL_FAILURE(ExpectRolesHeldFor(kSwitchoverBound, "switchover refused for a blocking task"));

  Run({"nic-down", passive_, "eth0"});
  ASSERT_TRUE(dyo::testing::WaitFor(
      [&] { return Look(active_).bits.find("passive-all-interfaces-failed") != std::string::npos; },
      kTakeoverBound))
      << Look(active_).Describe();
  r = Switchover(active_);
  EXPECT_EQ(r.code, 1) << r.output;
  EXPECT_NE(r.output.find("healthy status"), std::string::npos) << r.output;
  ASSERT_NO_FATAL_FAILURE(
      ExpectRolesHeldFor(kSwitchoverBound, "switchover refused for the partner's lost port"));
  Run({"nic-up", passive_, "eth0"});
}

TEST_F(RoleMove, TwoSwitchoversAtOnceOneIsAcceptedAndTheRoleMovesOnce) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(kHealthyBound);
  ExpectHealthy();
  const auto since = steady_clock::now();
  auto first = std::async(std::launch::async, [&] { return Switchover(active_); });
  auto second = std::async(std::launch::async, [&] { return Switchover(active_); });
  const ToolResult a = first.get(), b = second.get();
  EXPECT_EQ((a.code == 0) + (b.code == 0), 1) << a.output << "\n" << b.output;
  EXPECT_EQ((a.code == 1) + (b.code == 1), 1) << a.output << "\n" << b.output;
  ASSERT_NO_FATAL_FAILURE(ExpectBecomesActive(passive_, "one of two switchovers", since, kSwitchoverBound));
  ASSERT_NO_FATAL_FAILURE(ExpectRejoinsPassive(active_, "one of two switchovers"));
}

}  // namespace
}  // namespace dyo::sim::chassis
