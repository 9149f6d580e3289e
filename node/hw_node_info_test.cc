// This node's failed hardware, the stored fan and power views of both nodes
// with the enclosures that failed in them, and the node summary.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/status_store.h"
#include "node/hw_chassis_testing.h"
#include "node/hw_info.h"
#include "platform/enclosure.h"

namespace dyo::hw {
namespace {

using testing::kEnc1;
using testing::kEnc2;

class NodeFacts : public testing::ChassisInventory {
 protected:
  static std::string Failed(int* rc = nullptr) {
    // The buffer starts as "stale", so the tests can tell that the function always rewrites it.
    char buf[144] = "stale";
    const int r = DYOHWGetFailedHardware(buf, sizeof buf);
    if (rc != nullptr) *rc = r;
    return buf;
  }
  static std::string FailedEnc() {
    char buf[256] = "stale";
    if (DYOHWGetFailedEncHardware(buf, sizeof buf) != 0) return "<failed>";
    return buf;
  }
  // A view of a chain: enclosure ids with one fan and one power value each.
  static DYO_ENC_LIST_INFO View(std::initializer_list<std::tuple<const char*, int, int, int>> encs) {
    DYO_ENC_LIST_INFO r{};
    for (const auto& [id, fan, power, temperature] : encs) {
      DYO_ENC_INFO& e = r.enc[r.encListLength++];
      std::snprintf(e.encId, sizeof e.encId, "%s", id);
      e.fanStatus[0] = fan;
      e.powerStatus[0] = power;
      e.temperature = temperature;
    }
    return r;
  }
};

TEST_F(NodeFacts, FailedHardwareOfThisBoard) {
  // A null buffer and a size of 0 are both rejected before anything else happens.
  EXPECT_EQ(DYOHWGetFailedHardware(nullptr, 4), -1);
  char one[1];
  EXPECT_EQ(DYOHWGetFailedHardware(one, 0), -1);

  int rc = -9;
  // On the fixture's active node, a healthy chassis gives an empty list and 0. This first call
  // also stores the readiness flag that the next lines check.
  EXPECT_EQ(Failed(&rc), "");
  EXPECT_EQ(rc, 0);
  char ready[8] = {};
  ASSERT_EQ(DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_TORMD_READY, ready, sizeof ready), 1)
      << "the active node learns the daemon answers";

  // Bit 0 of failed_by makes the part read as failed by board 0 only, so switching to board 1
  // gives an empty list again.
  Change([](chassis::State& s) { s.Find(kEnc2)->fans[0].failed_by = 1u << 0; });
  EXPECT_EQ(Failed(), "fan");
  Change([](chassis::State& s) { s.Find(kEnc1)->power[1].failed_by = 1u << 0; });
  EXPECT_EQ(Failed(), "fan,power");
  Board(1);
  EXPECT_EQ(Failed(), "") << "board 1 reads them healthy";

  // A daemon that stops answering: both parts are listed and counted.
  setenv("DYO_CHASSIS_DIR", root_.Path("/missing").c_str(), 1);
  EXPECT_EQ(Failed(&rc), "fan,power");
  EXPECT_EQ(rc, 2);
  EXPECT_TRUE(Logged("Failed to read component failed, :-1"));
}

TEST_F(NodeFacts, NoFailedHardwareBeforeTheDaemonIsReadyOrOnAJuniorNode) {
  Change([](chassis::State& s) { s.Find(kEnc2)->fans[0].failed_by = 1u << 0; });
  // A junior node returns an empty list. A passive node logs the not-ready message until the
  // readiness flag is stored, and then it reports the fan.
  Roles(DYO_ROLE_JUNIOR, DYO_ROLE_ACTIVE);
  EXPECT_EQ(Failed(), "");
  Roles(DYO_ROLE_PASSIVE, DYO_ROLE_ACTIVE);
  EXPECT_EQ(Failed(), "") << "the passive node waits for the readiness command";
  EXPECT_TRUE(Logged("Tormd not ready! bootseq="));
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_TORMD_READY, "yes"), 0);
  EXPECT_EQ(Failed(), "fan");
}

TEST_F(NodeFacts, FailedEnclosuresOfBothStoredViews) {
  EXPECT_EQ(FailedEnc(), "") << "nothing stored yet";
  const auto ok = enclosure::kSensorNormal, bad = enclosure::kSensorFailed;
  DYO_ENC_LIST_INFO local = View({{"ENC-1", ok, ok, 30}, {"ENC-2", bad, ok, 35}});
  // In the remote view, ENC-1 has failed power and ENC-3 has an unrecognized power value of 7.
  // Both count as failed after the local ENC-2, giving "ENC-2,ENC-1,ENC-3".
  DYO_ENC_LIST_INFO remote = View({{"ENC-2", ok, ok, 30}, {"ENC-1", ok, bad, 30}, {"ENC-3", ok, 7, 30}});
  ASSERT_EQ(DYOHWWriteFanPowerStatus(&local, &remote), 0);
  EXPECT_EQ(FailedEnc(), "ENC-2,ENC-1,ENC-3") << "an unknown sensor value counts as failed";

  const DYO_ENC_LIST_INFO healthy = View({{"ENC-1", ok, ok, 30}, {"ENC-2", ok, ok, 30}});
  // A null view leaves that side's stored view unchanged. An empty view clears it.
  ASSERT_EQ(DYOHWWriteFanPowerStatus(&healthy, nullptr), 0);
  EXPECT_EQ(FailedEnc(), "ENC-1,ENC-3") << "the partner's view is kept";
  const DYO_ENC_LIST_INFO none{};
  ASSERT_EQ(DYOHWWriteFanPowerStatus(nullptr, &none), 0);
  EXPECT_EQ(FailedEnc(), "");

  char small[4];
  // The stored local view fails ENC-2, whose name does not fit in a 4-byte buffer, so the call
  // returns -1.
  ASSERT_EQ(DYOHWWriteFanPowerStatus(&local, nullptr), 0);
  EXPECT_EQ(DYOHWGetFailedEncHardware(small, sizeof small), -1) << "does not fit";
  EXPECT_EQ(DYOHWGetFailedEncHardware(nullptr, 8), -1);
}

// The fan and power summaries come from the stored failed-hardware key alone, not from the daemon
// or from the enclosure views.
TEST_F(NodeFacts, NodeSummaryFromTheFailedHardwareKey) {
  EXPECT_EQ(DYOHWLoadNodeInfoUI(nullptr), -1);
  const auto ok = enclosure::kSensorNormal;
  const DYO_ENC_LIST_INFO view = View({{"ENC-1", ok, ok, 31}, {"ENC-2", ok, ok, 44}});
  ASSERT_EQ(DYOHWWriteFanPowerStatus(&view, nullptr), 0);
  const struct {
    const char* failed;  // nullptr: the key is absent
    int fan, power, problems;
  } cases[] = {
      {nullptr, DYO_NODE_PART_UNKNOWN, DYO_NODE_PART_UNKNOWN, 1},
      {"", DYO_NODE_PART_NORMAL, DYO_NODE_PART_NORMAL, 0},
      {"fan", DYO_NODE_PART_FAILED, DYO_NODE_PART_NORMAL, 1},
      {"fan,power", DYO_NODE_PART_FAILED, DYO_NODE_PART_FAILED, 2},
      {"power", DYO_NODE_PART_NORMAL, DYO_NODE_PART_FAILED, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failed ? c.failed : "absent");
    // With the key removed, both parts are unknown, which is counted as one problem.
    if (c.failed == nullptr)
      DYORemoveHAStatus(DYO_NODE_LOCAL, DYO_STATUS_FAILED_HARDWARE);
    else
      ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_FAILED_HARDWARE, c.failed), 0);
    DYO_NODE_INFO_UI info{};
    EXPECT_EQ(DYOHWLoadNodeInfoUI(&info), c.problems);
    EXPECT_EQ(info.fanSummary, c.fan);
    EXPECT_EQ(info.powerSummary, c.power);
    EXPECT_EQ(info.role, DYO_ROLE_ACTIVE);
    EXPECT_STREQ(info.sn, "SNINVENTORY01");
    // 44 comes from the view stored above, where ENC-2 holds 44.
    EXPECT_EQ(info.temperature, 44);
    EXPECT_GT(info.memoryMB, 0);
  }
}

}  // namespace
}  // namespace dyo::hw
