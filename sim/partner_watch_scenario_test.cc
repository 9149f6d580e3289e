// The partner is watched: in a chassis at a quarter of the system's timings,
// each node's operator view (`kivodyo status --json` run inside the node)
// shows both heartbeat channels, the partner's role and boot stage and the
// pair's health, while the chassis breaks the channels one at a time: the
// expander heartbeat alone, the cluster link and then the LAN, and a crashed
// manager. No channel fault moves a role. Each scenario prints how long each
// detection took beside its bound. Needs root.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "sim/node_view_testing.h"

namespace dyo::sim::chassis {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::seconds;

using testing::kExpanderTimer;
using testing::kHeartbeatPeriod;
using testing::kNetLoss;
using testing::kSlack;
using testing::Scaled;
using testing::Seen;

using PartnerWatch = testing::NodeViewTest;

const milliseconds kSteadyBound = 4 * Scaled(kHeartbeatPeriod) + kSlack;

TEST_F(PartnerWatch, SteadyPairSeesBothChannelsAndThePartnersRoleAndBootStage) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(kSteadyBound);
  ExpectRolesKept();
}

TEST_F(PartnerWatch, HeartbeatCutLosesOnlyTheExpanderChannelAndTheActiveWarns) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(kSteadyBound);

  const auto lost = [](const Seen& s) { return s.by_expander == 0; };
  for (const Seen& s :
       OnBoth({"cut-link", "heartbeat"}, "expander channel lost", lost, Scaled(kExpanderTimer) + kSlack))
    EXPECT_EQ(s.by_net, 1) << "the network channel stays: " << s.Describe();
  // The active can no longer ask the passive for its part of the
  // evaluation (that needs both channels): the word says so, and warns.
  const auto passive_part_missing = [](const Seen& s) {
    return s.health == "warning" && s.bits.find("passive-part-missing") != std::string::npos;
  };
  Until(active_, "active's health warning, the passive's part missing", passive_part_missing,
        std::chrono::steady_clock::now(), Scaled(kNetLoss) + kSlack);
  ExpectRolesKept();

  OnBoth(
      {"heal-link", "heartbeat"}, "both channels back", [](const Seen& s) { return s.BothChannels(1); },
      Scaled(kExpanderTimer) + kSlack);
  Until(
      active_, "the passive's part back in the active's word",
      [](const Seen& s) { return s.bits.find("passive-part-missing") == std::string::npos; },
      std::chrono::steady_clock::now(), Scaled(kNetLoss) + kSlack);
  ExpectRolesKept();
}

TEST_F(PartnerWatch, NetworkAndLanCutLoseTheNetworkChannelWhileTheExpanderStays) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(kSteadyBound);

  // The cluster link alone: the peer link finds the partner over the LAN's
  // link-local alias (169.254.2.x) and the network channel stays.
  OnBoth(
      {"cut-link", "network"}, "partner reached over the LAN",
      [](const Seen& s) { return s.by_net == 1 && s.comm_ip.rfind("169.254.2.", 0) == 0; },
      Scaled(kNetLoss) + kSlack);
  // Both paths: lost within the network heartbeat's time-out, from the
  // moment the second one is cut.
  for (const Seen& s : OnBoth(
           {"cut-link", "lan"}, "network channel lost", [](const Seen& s) { return s.by_net == 0; },
           Scaled(kNetLoss) + kSlack))
    EXPECT_EQ(s.by_expander, 1) << "the expander channel stays: " << s.Describe();
  ExpectRolesKept();

  Run({"heal-link", "lan"});
  OnBoth(
      {"heal-link", "network"}, "both channels back", [](const Seen& s) { return s.BothChannels(1); },
      Scaled(kNetLoss) + kSlack);
  ExpectRolesKept();
}

// A crashed manager takes every heartbeat of its node with it (they come
// from its children and its peer-link daemon): the partner loses both
// channels within the detection times.
class PartnerWatchCrash : public PartnerWatch, public ::testing::WithParamInterface<const char*> {};

TEST_P(PartnerWatchCrash, PartnerSeesBothChannelsLost) {
  ASSERT_NO_FATAL_FAILURE(UpAndSettle());
  ExpectSteady(kSteadyBound);
  const bool kill_active = std::string(GetParam()) == "active";
  const std::string victim = kill_active ? active_ : passive_, partner = kill_active ? passive_ : active_;

  const auto since = std::chrono::steady_clock::now();
  Run({"kill-manager", victim});
  Until(
      partner, "both channels lost", [](const Seen& s) { return s.BothChannels(0); }, since,
      Scaled(std::max(kNetLoss, kExpanderTimer)) + kSlack);
}

INSTANTIATE_TEST_SUITE_P(Node, PartnerWatchCrash, ::testing::Values("active", "passive"));

}  // namespace
}  // namespace dyo::sim::chassis
