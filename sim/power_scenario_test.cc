// Shutting down and restarting nodes of the pair in a chassis at a quarter
// of the system's timings: the pair from its active node (the partner goes
// first, then the active node), the passive node alone (the active node
// keeps serving), a restart of the passive node, the requests a passive node
// must refuse, and a partner whose power control ignores the request (the
// active node stops waiting after its bounded checks and stays up). Each
// leaves its events on md0. Needs root.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_log.h"
#include "sim/event_log_testing.h"

namespace dyo::sim::chassis {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;
using testing::EventCounts;
using testing::kHealthyBound;
using testing::kNetLoss;
using testing::kSettle;
using testing::kSlack;
using testing::Scaled;
using testing::ToolResult;

// A partner that obeys goes off at once; it counts as gone once both
// channels lost it, the network heartbeat last (15 s).
const milliseconds kPartnerOffBound = Scaled(kNetLoss) + 2 * kSlack;
// A restarted board stays dark through its firmware start (120 s) before
// the system boots again.
const milliseconds kRestartBound = Scaled(seconds(120)) + kPartnerOffBound;
// The pair's shutdown watches the partner at most 121 times, 1 s apart.
const milliseconds kShutdownWatchBound = Scaled(seconds(121)) + 2 * kSlack;

class Power : public testing::EventLogTest {
 protected:
  ToolResult Kivodyo(const std::string& node, std::vector<std::string> args) {
    args.insert(args.begin(), {"exec", node, "--", "kivodyo"});
    args.push_back("--json");
    return Tool(args);
  }
  static bool Accepted(const ToolResult& r) {
    return r.code == 0 && r.output.find("\"accepted\":true") != std::string::npos;
  }
  bool Off(const std::string& node) { return Is(node.c_str(), "power", "off"); }
};

// `kivodyo shutdown` on the active node: the passive node goes off first,
// then the active node.
TEST_F(Power, PairShutdownPowersOffThePartnerThenTheActiveNode) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(kHealthyBound);
  ExpectHealthy();
  const long long since = Now();
  const auto t0 = steady_clock::now();
  const ToolResult r = Kivodyo(active_, {"shutdown"});
  ASSERT_TRUE(Accepted(r)) << r.output;
  std::optional<steady_clock::time_point> passive_off, active_off;
  ASSERT_TRUE(PollUntil(
      "both nodes off",
      [&] {
        if (!passive_off && Off(passive_)) passive_off = steady_clock::now();
        if (!active_off && Off(active_)) active_off = steady_clock::now();
        return passive_off && active_off;
      },
      t0, kPartnerOffBound + kSlack))
      << Logs();
  EXPECT_LE(*passive_off, *active_off) << "the active node went off before its partner";
  // The active node's logs are on md0.
  const EventCounts want = {{"dyo_shutdown", 1}, {"dyo_shutdown_passive", 1}};
  EXPECT_EQ(FileEvents(Md0Root(), KIVO_DYO_EVENT_LOG_PATH, since), want);
  EXPECT_EQ(FileEvents(Md0Root(), KIVO_SYSTEM_EVENT_LOG_PATH, since), want);
  EXPECT_EQ(SpoolCounts(Md0Root(), since), want);
}

// The passive node refuses to act on the active node and on the pair; the
// active node then powers its partner off and keeps serving, powers it on
// again, and restarts it: it comes back passive.
TEST_F(Power, PartnerShutdownAndRestartFromTheActiveNodeOnly) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(kHealthyBound);
  for (const std::vector<std::string>& asked :
       {std::vector<std::string>{"shutdown"}, {"shutdown", "--partner"}, {"reboot", "--partner"}}) {
    const ToolResult r = Kivodyo(passive_, asked);
    EXPECT_EQ(r.code, 1) << asked[0] << " on the passive node: " << r.output;
    EXPECT_NE(r.output.find("\"accepted\":false"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("\"reason\":\""), std::string::npos) << r.output;
  }
  ASSERT_NO_FATAL_FAILURE(ExpectRolesHeldFor(Scaled(seconds(20)), "requests refused on the passive node"));

  long long since = Now();
  ToolResult r = Kivodyo(active_, {"shutdown", "--partner"});
  ASSERT_TRUE(Accepted(r)) << r.output;
  ASSERT_TRUE(PollUntil(
      "partner off", [&] { return Off(passive_); }, steady_clock::now(), kPartnerOffBound))
      << Logs();
  EXPECT_TRUE(ActiveWithEveryDisk(active_));
  ASSERT_NO_FATAL_FAILURE(
      ExpectEvents(active_, since, {{"dyo_shutdown_passive", 1}}, Scaled(seconds(30)) + kSlack));

  Run({"power-on", passive_});
  ASSERT_NO_FATAL_FAILURE(ExpectRejoinsPassive(passive_, "partner powered on"));
  ExpectSteady(kHealthyBound);
  const std::string boot = Field(passive_.c_str(), "boot");
  since = Now() + 1;  // past the welcome of the partner's return
  ASSERT_TRUE(dyo::testing::WaitFor([&] { return Now() >= since; }, seconds(3)));
  r = Kivodyo(active_, {"reboot", "--partner"});
  ASSERT_TRUE(Accepted(r)) << r.output;
  ASSERT_TRUE(PollUntil(
      "partner power-cycled",
      [&] {
        const std::string b = Field(passive_.c_str(), "boot");
        return !b.empty() && b != boot;
      },
      steady_clock::now(), kRestartBound))
      << Logs();
  ASSERT_NO_FATAL_FAILURE(ExpectRejoinsPassive(passive_, "partner restarted"));
  EXPECT_TRUE(ActiveWithEveryDisk(active_));
  ASSERT_NO_FATAL_FAILURE(
      ExpectEvents(active_, since, {{"dyo_reboot_passive", 1}}, Scaled(seconds(30)) + kSlack));
}

// The partner's power control ignores the power-off: the active node stops
// waiting after its bounded checks, logs the failure and stays up.
TEST_F(Power, PartnerThatIgnoresThePowerOffLeavesTheActiveNodeUp) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(kHealthyBound);
  ExpectHealthy();
  Run({"ignore-power", passive_});
  const long long since = Now();
  const ToolResult r = Kivodyo(active_, {"shutdown"});
  ASSERT_TRUE(Accepted(r)) << r.output;
  ASSERT_NO_FATAL_FAILURE(ExpectEvents(
      active_, since, {{"dyo_shutdown", 1}, {"dyo_shutdown_passive", 1}, {"dyo_shutdown_fail", 1}},
      kShutdownWatchBound));
  EXPECT_FALSE(Off(passive_));
  EXPECT_TRUE(ActiveWithEveryDisk(active_));
  Run({"obey-power", passive_});
}

}  // namespace
}  // namespace dyo::sim::chassis
