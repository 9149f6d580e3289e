// The network and volume monitors in a chassis at a quarter of the system's
// timings: a steady pair reports the healthy-status word 0 on both nodes
// (every input of the evaluation is written by the component that owns it),
// and a data port taken down on one node is seen in its link status and
// comes back when the port is up again. Needs root.
#include <gtest/gtest.h>
#include <json-c/json.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "sim/node_view_testing.h"

namespace dyo::sim::chassis {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::seconds;

using testing::kSlack;
using testing::Scaled;

// A port is lost after three link samples, one every 5 s.
const milliseconds kLinkLossBound = Scaled(seconds(3 * 5 + 5)) + kSlack;
// The healthy-status bit of a failed monitored port of the passive node.
constexpr long long kPassiveIfFailed = 0x4;

class MonitorWatch : public testing::NodeViewTest {};

TEST_F(MonitorWatch, SteadyPairIsHealthyAndAPortTakenDownIsSeen) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectHealthy();
  // The cluster link and the data port, both up with the veth's speed.
  for (const std::string& node : {active_, passive_}) {
    EXPECT_EQ(Field(node.c_str(), "local_host_if_status"), "yes,yes") << node;
    EXPECT_EQ(Field(node.c_str(), "local_host_if_speed"), "10000,10000") << node;
  }

  const auto down = std::chrono::steady_clock::now();
  ASSERT_EQ(Tool({"nic-down", passive_, "eth0"}).code, 0);
  EXPECT_TRUE(PollUntil(
      "eth0 down on " + passive_, [&] { return Field(passive_.c_str(), "local_host_if_status") == "yes,no"; },
      down, kLinkLossBound));
  EXPECT_EQ(Field(active_.c_str(), "local_host_if_status"), "yes,yes") << "the partner's port stays up";
  // The active node learns of it from the passive's report and counts the
  // passive's monitored port as failed.
  EXPECT_TRUE(PollUntil(
      "the passive's failed port in the active's word",
      [&] {
        const auto word = HealthyWord(active_);
        return word && (*word & kPassiveIfFailed) != 0;
      },
      down, kLinkLossBound));

  const auto up = std::chrono::steady_clock::now();
  ASSERT_EQ(Tool({"nic-up", passive_, "eth0"}).code, 0);
  EXPECT_TRUE(PollUntil(
      "eth0 back on " + passive_,
      [&] { return Field(passive_.c_str(), "local_host_if_status") == "yes,yes"; }, up, kLinkLossBound));
  EXPECT_TRUE(PollUntil(
      "healthy word 0 again on " + active_,
      [&] {
        const auto word = HealthyWord(active_);
        return word && *word == 0;
      },
      up, kLinkLossBound));
  ExpectRolesKept();

  // Only the node's own interfaces can be named.
  EXPECT_NE(Tool({"nic-down", passive_, "lo"}).code, 0);
  EXPECT_NE(Tool({"nic-down", passive_}).code, 0);
}

}  // namespace
}  // namespace dyo::sim::chassis
