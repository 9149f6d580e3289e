// A frame captured on the cluster link and sent again later runs nothing, at
// a quarter of the system's timings: the passive node seals a real
// forward-log request with its link keys and sends it to the active node,
// whose log gets the record once; the same bytes sent again on a new
// connection add nothing and the active node logs the dropped repeat; a
// record stamped long before the partner's newest is dropped as stale.
// Needs root.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/event_log.h"
#include "platform/timings.h"
#include "sim/event_log_testing.h"

namespace dyo::sim::chassis {
namespace {

using std::chrono::seconds;
using std::chrono::steady_clock;
using testing::kHealthyBound;
using testing::kSlack;
using testing::Scaled;
using testing::ToolResult;

constexpr char kCaptured[] = "/tmp/replay_captured.frame";
constexpr char kStale[] = "/tmp/replay_stale.frame";
constexpr char kForwardLog[] = "0x13459999";

class Replay : public testing::EventLogTest {
 protected:
  int ForwardedLogs(long long since) {
    return FileEvents(RootOf(active_), KIVO_DYO_EVENT_LOG_PATH, since)[kForwardLog];
  }
  bool ActiveLogHas(const std::string& text) {
    return Tool({"logs", active_}).output.find(text) != std::string::npos;
  }
};

TEST_F(Replay, ACapturedFrameSentAgainRunsOnceAndAStaleOneNever) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(kHealthyBound);
  const long long since = Now();
  const auto bound = Scaled(seconds(10)) + kSlack;

  ToolResult r = NodeCall(passive_, {"frame-capture", kCaptured, "send-log", "captured"});
  ASSERT_EQ(r.code, 0) << r.output << Logs();
  ASSERT_TRUE(PollUntil(
      "the captured record in the active node's log", [&] { return ForwardedLogs(since) == 1; },
      steady_clock::now(), bound))
      << Logs();

  const std::string repeat =
      "Dropped a repeated record from the partner link (sn " + SerialOf(passive_) + ", command 34";
  r = NodeCall(passive_, {"frame-replay", kCaptured});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(PollUntil(
      "the active node's report of the repeat", [&] { return ActiveLogHas(repeat); }, steady_clock::now(),
      bound))
      << Logs();
  EXPECT_EQ(ForwardedLogs(since), 1) << "the repeated frame ran again";

  // A record the passive node stamped twice the age limit ago, sealed now.
  const std::string stale =
      "Dropped a stale record from the partner link (sn " + SerialOf(passive_) + ", command 34";
  const std::string age = std::to_string(2 * timing::kPeerRecordMaxAge.count());
  r = NodeCall(passive_, {"frame-capture", kStale, "send-log", "stale", age});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(PollUntil(
      "the active node's report of the stale record", [&] { return ActiveLogHas(stale); },
      steady_clock::now(), bound))
      << Logs();
  EXPECT_EQ(ForwardedLogs(since), 1) << "the stale record ran";

  // The link itself carries on: the pair stays as it was.
  ExpectSteady(kHealthyBound);
}

}  // namespace
}  // namespace dyo::sim::chassis
