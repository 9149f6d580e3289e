// Scenario support for the moves of the active role: the bounds of a
// takeover, a switchover and a fenced old active at the scenarios' time
// scale, and a fixture that waits for a node to become active on md0 with
// every disk, to rejoin as passive, or to stop claiming the active role,
// printing each time it took beside its bound.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>

#include "sim/node_view_testing.h"

namespace dyo::sim::chassis::testing {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::steady_clock;

// The takeover's own work after the loss is seen: the pair's health
// evaluation, the passive page, the reservations and md0, and the restart
// of the node as active (its manager's start on md0).
inline constexpr seconds kTakeoverWork{20};
// From a lost partner to the new active on md0: the later of the two
// channels' detections, then the takeover's work.
inline const milliseconds kTakeoverBound =
    Scaled(std::max(kNetLoss, kExpanderTimer) + kTakeoverWork) + 2 * kSlack;
// A switchover: the old active demotes 3 s after it answered, then the
// partner's detection and takeover as above.
inline const milliseconds kSwitchoverBound = Scaled(3s) + kTakeoverBound;
// md0's member monitor restarts a node that lost every member of md0 at its
// third empty scan, 60 s apart: an active node that lost md0's disks stops
// being active within three scans and its restart.
inline constexpr seconds kMd0ScanPeriod{60};
inline constexpr seconds kRestart{10};
inline const milliseconds kFencedActiveBound = Scaled(3 * kMd0ScanPeriod + kRestart) + kSlack;

class RoleMoveTest : public NodeViewTest {
 protected:
  // The disks the active node holds, in the chassis' order.
  std::string every_disk_ = "sasa,sasb,sasc,sasd";

  bool ActiveWithEveryDisk(const std::string& node) {
    return Is(node.c_str(), "role", "active") && Is(node.c_str(), "root", "md0") &&
           Is(node.c_str(), "disks_held", every_disk_) && Is(node.c_str(), "running", "true");
  }

  // Waits until `node` is active on md0 holding every disk, at most `bound`
  // from `since`; prints the time it took.
  void ExpectBecomesActive(const std::string& node, const char* what, steady_clock::time_point since,
                           milliseconds bound) {
    ASSERT_TRUE(PollUntil(
        std::string(what) + ": node " + node + " active on md0 with every disk",
        [&] { return ActiveWithEveryDisk(node); }, since, bound))
        << Logs();
  }

  // Waits until `node` runs again as the passive node of the pair.
  void ExpectRejoinsPassive(const std::string& node, const char* what) {
    ASSERT_TRUE(PollUntil(
        std::string(what) + ": node " + node + " passive again",
        [&] {
          return Is(node.c_str(), "role", "passive") && Is(node.c_str(), "running", "true") &&
                 Is(node.c_str(), "boot_stage", "done");
        },
        steady_clock::now(), kSettle))
        << Logs();
  }

  // The roles stay as they are for `span`, looked at every 200 ms.
  void ExpectRolesHeldFor(milliseconds span, const char* what) {
    const auto end = steady_clock::now() + span;
    while (steady_clock::now() < end) {
      ASSERT_TRUE(Is(active_.c_str(), "role", "active") && Is(passive_.c_str(), "role", "passive"))
          << what << ": a role moved\n"
          << Logs();
      std::this_thread::sleep_for(200ms);
    }
  }

  // Waits until `node` no longer claims the active role (it restarted, or
  // runs in another role), at most `bound` from `since`; prints the time.
  void ExpectStopsBeingActive(const std::string& node, const char* what, steady_clock::time_point since,
                              milliseconds bound) {
    ASSERT_TRUE(PollUntil(
        std::string(what) + ": node " + node + " no longer active",
        [&] { return !Is(node.c_str(), "role", "active"); }, since, bound))
        << Logs();
  }

  ToolResult Switchover(const std::string& node) {
    return Tool({"exec", node, "--", "kivodyo", "switchover", "--json"});
  }

  // The operator's switchover on the active node: accepted at once, the
  // partner active with every disk, the old active back as passive; the
  // names swap.
  void ExpectSwitchover(const char* what) {
    const auto since = steady_clock::now();
    const ToolResult r = Switchover(active_);
    ASSERT_EQ(r.code, 0) << r.output << Logs();
    EXPECT_NE(r.output.find("\"accepted\":true"), std::string::npos) << r.output;
    ASSERT_NO_FATAL_FAILURE(ExpectBecomesActive(passive_, what, since, kSwitchoverBound));
    ASSERT_NO_FATAL_FAILURE(ExpectRejoinsPassive(active_, what));
    std::swap(active_, passive_);
  }
};

}  // namespace dyo::sim::chassis::testing
