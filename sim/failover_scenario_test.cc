// Failovers the monitors start, in a chassis at a quarter of the system's
// timings: a monitored data port of the active node that stays down for
// three link samples moves the active role to the partner, one that comes
// back sooner moves nothing; a data volume that only the active node sees
// crashed (an enclosure unplugged from its board) moves the role, a
// degraded one does not, and both nodes keep the same record of the data
// array. The fixture's audit checks at every poll that never two nodes run
// on md0 as active holding disks. Needs root.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "core/kv_section.h"
#include "sim/chassis_layout.h"
#include "sim/role_move_testing.h"

namespace dyo::sim::chassis {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

using testing::kHealthyBound;
using testing::kSlack;
using testing::kSwitchoverBound;
using testing::Scaled;

// The network monitor samples the links every 5 s and reports a port lost
// at its third down sample; the active node then looks four times, 5 s
// apart, before it fails over, which moves the role like a switchover.
constexpr seconds kLinkSample{5};
const milliseconds kPortLossSeen = Scaled(3 * kLinkSample) + kSlack;
const milliseconds kPortFailoverBound = Scaled(3 * kLinkSample + 4 * kLinkSample) + kSwitchoverBound;

// The volume monitor scans every 10 s; the active node then compares the
// volume disks both nodes see four times, 5 s apart, before it fails over.
constexpr seconds kVolumePass{10};
const milliseconds kVolumeFailoverBound = Scaled(2 * kVolumePass + 4 * kLinkSample) + kSwitchoverBound;
// The passive node has the active's record of an array after the active's
// next scan and its UpdateMDInfo.
const milliseconds kArrayRecordBound = Scaled(3 * kVolumePass) + kSlack;

class Failover : public testing::RoleMoveTest {
 protected:
  bool PortDown(const std::string& node) { return Field(node.c_str(), "local_host_if_status") == "yes,no"; }

  // A pair with the data volume: the second enclosure's disks carry md2
  // and "volume1", and md0 spans them too; both nodes hold the same record
  // of md2.
  void UpWithDataVolume() {
    every_disk_ = "sasa,sasb,sasc,sasd,sase,sasf,sasg,sash";
    ASSERT_NO_FATAL_FAILURE(UpAndSettle({"--data-volume"}));
    ExpectSteady(kHealthyBound);
    ExpectHealthy();
    std::string records;
    ASSERT_TRUE(PollUntil(
        "both nodes' record of md2", [&] { return ArrayRecordsAgree("1", &records); }, steady_clock::now(),
        kArrayRecordBound))
        << records;
  }

  // `node`'s hardware information file; nothing when it cannot be read.
  std::optional<std::string> HwInfo(const std::string& node) {
    std::ifstream in(NodeRoot(dir_, *FindNode(node)) + "/tmp/dyo/hw_info");
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The entries of section `section` of `node`'s hardware information file.
  std::optional<std::string> HwInfoSection(const std::string& node, const std::string& section) {
    const auto all = HwInfo(node);
    if (!all) return std::nullopt;
    const auto span = kv::FindSection(*all, section);
    if (!span) return std::nullopt;
    return all->substr(span->body, span->filled_end - span->body);
  }

  std::optional<std::string> HwInfoValue(const std::string& node, const std::string& section,
                                         const std::string& key) {
    const auto all = HwInfo(node);
    if (!all) return std::nullopt;
    const auto value = kv::FindSectionValue(*all, section, key);
    if (!value) return std::nullopt;
    return std::string(*value);
  }

  // Both nodes hold the same record of md2 (data array section "RAID_0")
  // and it says `status`; the last record seen in `*seen`.
  bool ArrayRecordsAgree(const std::string& status, std::string* seen) {
    const auto on_active = HwInfoSection(active_, "RAID_0");
    const auto on_passive = HwInfoSection(passive_, "RAID_0");
    *seen = "active: " + on_active.value_or("(none)") + "\npassive: " + on_passive.value_or("(none)");
    return on_active && on_passive && *on_active == *on_passive &&
           HwInfoValue(active_, "RAID_0", "RAIDStatus") == status;
  }
};

TEST_F(Failover, ActivesMonitoredPortDownMovesTheRoleToThePartner) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(kHealthyBound);
  ExpectHealthy();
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
  ExpectSteady(kHealthyBound);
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

// Enclosure 2, with md2's disks, unplugged from the active's board: the
// active runs md2 crashed, the partner still sees every disk of it, so the
// role moves; the old active, plugged in again, rejoins as passive.
TEST_F(Failover, DataVolumeCrashedOnTheActiveOnlyMovesTheRole) {
  ASSERT_NO_FATAL_FAILURE(UpWithDataVolume());
  const auto since = steady_clock::now();
  Run({"unplug-enclosure", "2", active_});
  EXPECT_TRUE(PollUntil(
      "md2 crashed on the active",
      [&] { return Field(active_.c_str(), "space:volume1") == "crashed-lost-path"; }, since,
      Scaled(kVolumePass) + kSlack));
  // The partner, seeing every disk, becomes active and runs md2 whole.
  ASSERT_NO_FATAL_FAILURE(ExpectBecomesActive(passive_, "failover for a data volume crashed on the active",
                                              since, kVolumeFailoverBound));
  EXPECT_TRUE(PollUntil(
      "md2 whole on the new active", [&] { return Field(passive_.c_str(), "array:md2") == "normal(4/4)"; },
      steady_clock::now(), Scaled(kVolumePass) + kSlack));
  Run({"plug-enclosure", "2", active_});
  ASSERT_NO_FATAL_FAILURE(ExpectRejoinsPassive(active_, "the old active of the crashed volume"));
}

// One disk of md2 pulled: both nodes miss it, md2 runs degraded and the
// role stays; both nodes' records of md2 show the change.
TEST_F(Failover, DegradedDataVolumeMovesNothingAndBothNodesRecordIt) {
  ASSERT_NO_FATAL_FAILURE(UpWithDataVolume());
  // The node summary of either role, asked on either node (the partner
  // answers for its own role): the 56-byte record of the node in that role.
  for (const std::string& node : {active_, passive_}) {
    for (const auto& [what, role] :
         {std::pair{"node-info-active", "1"}, std::pair{"node-info-passive", "2"}}) {
      const testing::ToolResult r = Tool({"exec", node, "--", DYO_NODE_CALL, what});
      EXPECT_EQ(r.code, 0) << node << " " << what << ": " << r.output;
      EXPECT_NE(r.output.find(std::string("size=56 role=") + role + " "), std::string::npos)
          << node << " " << what << ": " << r.output;
    }
  }
  const auto since = steady_clock::now();
  Run({"pull-disk", "sase"});
  std::string records;
  EXPECT_TRUE(PollUntil(
      "md2 degraded in both nodes' records", [&] { return ArrayRecordsAgree("2", &records); }, since,
      kArrayRecordBound))
      << records;
  // Enclosure position 2, slots 2 to 4: the members left.
  const auto members = HwInfoValue(passive_, "RAID_0", "RAIDDiskList");
  EXPECT_EQ(members.value_or("").substr(0, 5), "0,14,") << records;
  ASSERT_NO_FATAL_FAILURE(ExpectRolesHeldFor(kVolumeFailoverBound, "a degraded data volume"));
  EXPECT_EQ(Field(active_.c_str(), "array:md2"), "degraded(3/4)");
}

}  // namespace
}  // namespace dyo::sim::chassis
