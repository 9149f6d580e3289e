// The local chain scan through the simulated chassis, and the validation of
// both boards' scans on the active node.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>

#include "core/status_store.h"
#include "node/enc_list_judge.h"
#include "node/hw_info.h"
#include "platform/chassis/chassis_state.h"
#include "platform/testing/temp_root.h"

namespace dyo::hw {
namespace {

// Fixture: a temporary chassis of three enclosures (unique ids 0x101 to 0x103, EEPROM text "ENC-1"
// to "ENC-3") found through DYO_CHASSIS_DIR, a fresh "COMMON" section, and this node's role status
// set to "1".
class HwEncScan : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.MakeDir("/tmp/dyo");
    chassis_dir_ = root_.Path("/chassis");
    setenv("DYO_CHASSIS_DIR", chassis_dir_.c_str(), 1);
    // Every test starts on board 0; DYO_BOARD_LOCATION picks which board's attachments and links
    // the scan sees (index 0 or 1 of attached[] and link_state[]).
    Board(0);
    chassis::Chassis c(chassis_dir_);
    ASSERT_TRUE(c.Create());
    ASSERT_TRUE(c.Update([](chassis::State& s) {
      for (int i = 1; i <= 3; ++i) {
        chassis::Enclosure e;
        e.unique_id = 0x100 + i;
        e.eeprom = "ENC-" + std::to_string(i);
        s.enclosures.push_back(e);
      }
      return true;
    }));
    // The validations below write the correct chain into "COMMON", so the section must exist
    // first.
    ASSERT_EQ(DYOHWInitialHWInfo(), 0);
    ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_ROLE, "1"), 0);
  }
  void TearDown() override {
    unsetenv("DYO_CHASSIS_DIR");
    unsetenv("DYO_BOARD_LOCATION");
  }
  void Board(int location) { setenv("DYO_BOARD_LOCATION", std::to_string(location).c_str(), 1); }
  // Rewrites the stored chassis state in place; the lambda always reports success to Update, and a
  // failed update fails the test.
  void Change(const std::function<void(chassis::State&)>& fn) {
    ASSERT_TRUE(chassis::Chassis(chassis_dir_).Update([&](chassis::State& s) {
      fn(s);
      return true;
    }));
  }
  DYO_ENC_LIST_INFO Scan() {
    DYO_ENC_LIST_INFO r{};
    EXPECT_EQ(DYOHWGetLocalEncList(&r, DYO_HW_SCAN_SLOTS), 0);
    return r;
  }
  // The buffer starts zeroed, so a failed read yields an empty string rather than stale bytes.
  std::string LinkStatus() {
    char buf[16] = {};
    DYOGetHAStatus(DYO_NODE_HA, DYO_STATUS_ENC_LINK_STATUS, buf, sizeof buf);
    return buf;
  }
  // Board 0 is the active (local) node, board 1 the partner.
  void ValidateBoth(DYO_ENC_LIST_INFO* local, DYO_ENC_LIST_INFO* remote) {
    // Both boards are scanned before either is judged. The remote record is then read back from
    // the file, so `remote` carries the judged status and lastCorrectPos rather than the raw scan.
    Board(0);
    *local = Scan();
    Board(1);
    *remote = Scan();
    ASSERT_EQ(DYOHWValidateNewEncList(DYO_NODE_LOCAL, local), 0);
    ASSERT_EQ(DYOHWValidateNewEncList(DYO_NODE_REMOTE, remote), 0);
    ASSERT_EQ(DYOHWReadEncList(DYO_NODE_REMOTE, remote), 0);
  }
  testing::TempRoot root_;
  std::string chassis_dir_;
};

// With all three enclosures attached and linked, board 0 sees the whole chain in order, and its
// host type is location 1.
TEST_F(HwEncScan, ScanReadsTheChainOfThisBoard) {
  const DYO_ENC_LIST_INFO r = Scan();
  EXPECT_EQ(r.encListStatus, DYO_ENC_LIST_SAME);
  EXPECT_EQ(EncListString(r), "ENC-1,ENC-2,ENC-3");
  EXPECT_EQ(r.hostType, DYO_HOST_TYPE_LOCATION_1);
  EXPECT_EQ(r.enc[0].linkStatus[0], DYO_ENC_LINKED);
  EXPECT_GT(r.memoryMB, 0);
}

// Board 0 loses the link of the second enclosure: the chain stops there, with ENC-1 and ENC-2
// counted (length 2), and is marked MORE.
TEST_F(HwEncScan, UnlinkedEnclosureEndsTheChainWithMore) {
  Change([](chassis::State& s) { s.enclosures[1].link_state[0] = 0; });
  const DYO_ENC_LIST_INFO r = Scan();
  EXPECT_EQ(r.encListStatus, DYO_ENC_LIST_MORE);
  EXPECT_EQ(r.encListLength, 2);
}

// Detaching every enclosure from board 0 leaves an empty chain with no host type; a chassis
// directory that does not exist makes the scan itself return -1.
TEST_F(HwEncScan, NoChassisFailsAndNoEnclosureIsStatusNone) {
  Change([](chassis::State& s) {
    for (auto& e : s.enclosures) e.attached[0] = false;
  });
  DYO_ENC_LIST_INFO r = Scan();
  EXPECT_EQ(r.encListStatus, DYO_ENC_LIST_NONE);
  EXPECT_EQ(r.hostType, DYO_HOST_TYPE_NONE);
  setenv("DYO_CHASSIS_DIR", root_.Path("/missing").c_str(), 1);
  EXPECT_EQ(DYOHWGetLocalEncList(&r, 0), -1);
}

TEST_F(HwEncScan, MatchingPairThroughTheChassis) {
  DYO_ENC_LIST_INFO l, r;
  ValidateBoth(&l, &r);
  EXPECT_EQ(r.encListStatus, DYO_ENC_LIST_SAME);
  EXPECT_EQ(r.hostType, DYO_HOST_TYPE_LOCATION_2);
  EXPECT_EQ(LinkStatus(), "1");
}

// The partner sees ENC-1,ENC-2 against the correct ENC-1,ENC-2,ENC-3: a matching prefix of 2, so
// FEWER, with link status "5".
TEST_F(HwEncScan, EnclosureUnpluggedFromThePartnerBoard) {
  Change([](chassis::State& s) { s.enclosures[2].attached[1] = false; });
  DYO_ENC_LIST_INFO l, r;
  ValidateBoth(&l, &r);
  EXPECT_EQ(r.encListStatus, DYO_ENC_LIST_FEWER);
  EXPECT_EQ(r.lastCorrectPos, 2);
  EXPECT_EQ(LinkStatus(), "5");
}

// Without ENC-1 the partner's chain starts at ENC-2, so no prefix matches: DIFFERENT at position
// 0.
TEST_F(HwEncScan, EnclosureUnpluggedFromTheMiddleOfThePartnerChain) {
  Change([](chassis::State& s) { s.enclosures[0].attached[1] = false; });
  DYO_ENC_LIST_INFO l, r;
  ValidateBoth(&l, &r);
  EXPECT_EQ(r.encListStatus, DYO_ENC_LIST_DIFFERENT);
  EXPECT_EQ(r.lastCorrectPos, 0);
  EXPECT_EQ(LinkStatus(), "5");
}

}  // namespace
}  // namespace dyo::hw
