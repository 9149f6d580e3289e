// The cluster's events in a chassis at a quarter of the system's timings: a
// takeover, a switchover and a refused switchover each leave exactly their
// events, once each, in the cluster event log and the system log of the node
// that raised them (md0's while it is active) and one notification record
// each in its spool; a spool that cannot be written loses only the
// notifications. Needs root.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "sim/event_log_testing.h"

namespace dyo::sim::chassis {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;
using testing::EventCounts;
using testing::kHealthyBound;
using testing::kSlack;
using testing::kTakeoverBound;
using testing::Scaled;
using testing::ToolResult;

constexpr char kReason[] = "%HA_FAILOVER_REASON%";
constexpr char kLocalSn[] = "%HA_LOCAL_HOST_SN%";
constexpr char kRemoteSn[] = "%HA_REMOTE_HOST_SN%";

class ClusterEvents : public testing::EventLogTest {};

// The passive node takes over from an active node that lost its power: on
// md0, the new active's takeover and its welcome.
TEST_F(ClusterEvents, TakeoverLeavesTheTakeoverAndTheWelcomeOnce) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(kHealthyBound);
  const long long since = Now();
  const auto t0 = steady_clock::now();
  Run({"power-off", active_});
  ASSERT_NO_FATAL_FAILURE(ExpectBecomesActive(passive_, "takeover after power loss", t0, kTakeoverBound));
  ASSERT_NO_FATAL_FAILURE(
      ExpectEvents(passive_, since, {{"dyo_takeover", 1}, {"dyo_welcome", 1}}, kHealthyBound));
  const std::string root = RootOf(passive_);
  EXPECT_EQ(SpoolParam(root, since, "dyo_takeover", kReason), "Active Host Failed");
  EXPECT_EQ(SpoolParam(root, since, "dyo_takeover", kLocalSn), SerialOf(passive_));
  EXPECT_EQ(SpoolParam(root, since, "dyo_welcome", kReason), "null");
}

// The operator's switchover: the old active logs it with its reason on md0,
// where the new active then logs its welcome.
TEST_F(ClusterEvents, SwitchoverLeavesItsEventWithItsReasonOnce) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(kHealthyBound);
  ExpectHealthy();
  const std::string old_active = active_;
  const long long since = Now();
  ASSERT_NO_FATAL_FAILURE(ExpectSwitchover("switchover"));
  ASSERT_NO_FATAL_FAILURE(
      ExpectEvents(active_, since, {{"dyo_switchover", 1}, {"dyo_welcome", 1}}, kHealthyBound));
  const std::string root = RootOf(active_);
  EXPECT_EQ(SpoolParam(root, since, "dyo_switchover", kReason), "Manual Trigger");
  EXPECT_EQ(SpoolParam(root, since, "dyo_switchover", kLocalSn), SerialOf(old_active));
  EXPECT_EQ(SpoolParam(root, since, "dyo_switchover", kRemoteSn), SerialOf(active_));
}

// A switchover asked on the passive node is refused: its start and its
// failure on the passive's own root. With the spool made unwritable, a
// second refusal is still logged in both logs, its notifications fail, and
// the node's log says so.
TEST_F(ClusterEvents, RefusedSwitchoverLogsItsStartAndFailureEvenWithoutASpool) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  const EventCounts refused = {{"dyo_switchover", 1}, {"dyo_switchover_fail", 1}};
  long long since = Now();
  ToolResult r = Tool({"exec", passive_, "--", "kivodyo", "switchover", "--json"});
  EXPECT_EQ(r.code, 1) << r.output;
  ASSERT_NO_FATAL_FAILURE(ExpectEvents(passive_, since, refused, Scaled(seconds(30)) + kSlack));
  r = Tool({"exec", passive_, "--", "kivodyo", "events"});
  EXPECT_NE(r.output.find("dyo_switchover_fail"), std::string::npos) << r.output;

  Run({"block-spool", passive_});
  // Past the second in which the first refusal was seen logged, so that
  // only the second one counts.
  const long long seen = Now();
  ASSERT_TRUE(dyo::testing::WaitFor([&] { return Now() > seen; }, seconds(3)));
  since = Now();
  r = Tool({"exec", passive_, "--", "kivodyo", "switchover", "--json"});
  EXPECT_EQ(r.code, 1) << r.output;
  const EventCounts none;
  ASSERT_NO_FATAL_FAILURE(ExpectEvents(passive_, since, refused, Scaled(seconds(30)) + kSlack, &none));
  EXPECT_NE(Tool({"logs", passive_}).output.find("Failed to notification"), std::string::npos);
  Run({"heal-spool", passive_});
}

}  // namespace
}  // namespace dyo::sim::chassis
