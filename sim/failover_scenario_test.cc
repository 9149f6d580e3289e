// Failovers the monitors start, in a chassis at a quarter of the system's
// timings: a monitored data port of the active node that stays down for
// three link samples moves the active role to the partner, one that comes
// back sooner moves nothing. The fixture's audit checks at every poll that
// never two nodes run on md0 as active holding disks. Needs root.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "sim/role_move_testing.h"

namespace dyo::sim::chassis {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

using testing::kNetLoss;
using testing::kSlack;
using testing::kSwitchoverBound;
using testing::Scaled;

// The network monitor samples the links every 5 s and reports a port lost
// at its third down sample; the active node then looks four times, 5 s
// apart, before it fails over, which moves the role like a switchover.
constexpr seconds kLinkSample{5};
const milliseconds kPortLossSeen = Scaled(3 * kLinkSample) + kSlack;
const milliseconds kPortFailoverBound = Scaled(3 * kLinkSample + 4 * kLinkSample) + kSwitchoverBound;

class Failover : public testing::RoleMoveTest {
 protected:
  bool PortDown(const std::string& node) { return Field(node.c_str(), "local_host_if_status") == "yes,no"; }
};

TEST_F(Failover, ActivesMonitoredPortDownMovesTheRoleToThePartner) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(Scaled(kNetLoss) + kSlack);
  const auto since = steady_clock::now();
  Run({"nic-down", active_, "eth0"});
  ASSERT_TRUE(PollUntil(
      "the active's port seen down", [&] { return PortDown(active_); }, since, kPortLossSeen))
      << Logs();
  ASSERT_NO_FATAL_FAILURE(
      ExpectBecomesActive(passive_, "failover for a lost monitored port", since, kPortFailoverBound));
  // The old active restarts as the new passive; its port comes up with the
  // restart.
  ASSERT_NO_FATAL_FAILURE(ExpectRejoinsPassive(active_, "the old active with the lost port"));
  EXPECT_TRUE(ActiveWithEveryDisk(passive_));
}

TEST_F(Failover, ActivesPortBackBeforeItsThirdSampleMovesNothing) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(Scaled(kNetLoss) + kSlack);
  const auto since = steady_clock::now();
  Run({"nic-down", active_, "eth0"});
  // Up again as soon as one sample saw it down.
  ASSERT_TRUE(PollUntil(
      "one down sample", [&] { return PortDown(active_); }, since, kPortLossSeen))
      << Logs();
  Run({"nic-up", active_, "eth0"});
  ASSERT_NO_FATAL_FAILURE(ExpectRolesHeldFor(kPortFailoverBound, "a port down for less than three samples"));
  EXPECT_EQ(Field(active_.c_str(), "local_host_if_status"), "yes,yes");
}

}  // namespace
}  // namespace dyo::sim::chassis
