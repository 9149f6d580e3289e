// The local chain scan with its slots, used-disk accounting, fans, power and
// temperature through the chassis, after the active node recorded its arrays.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "node/enc_list_judge.h"
#include "node/hw_chassis_testing.h"
#include "node/hw_info.h"
#include "platform/enclosure.h"

namespace dyo::hw {
namespace {

using testing::kEnc1;
using testing::kEnc2;

class UsedDisks : public testing::ChassisInventory {
 protected:
  // The active node (board 0) records its arrays and spaces.
  void Record() {
    ASSERT_GE(DYOHWScanAllMDInfo(), 0) << root_.Log();
    char text[DYO_SPACE_RAID_SIZE];
    ASSERT_GE(DYOHWScanAllSpaceRAID(text, sizeof text), 0) << root_.Log();
  }
  DYO_ENC_LIST_INFO Scan(int flags) {
    DYO_ENC_LIST_INFO r{};
    EXPECT_EQ(DYOHWGetLocalEncList(&r, flags), 0) << root_.Log();
    return r;
  }
  static constexpr int kSlotsAndUse = DYO_HW_SCAN_SLOTS | DYO_HW_SCAN_USED_DISKS;
};

TEST_F(UsedDisks, DataArrayMembersAreUsedAndTheOtherDisksFree) {
  Record();
  const DYO_ENC_LIST_INFO r = Scan(kSlotsAndUse);
  EXPECT_EQ(r.visibleDisk, 8);
  EXPECT_EQ(r.usedDisk, 4) << "md2's members; the system array's disks stay free";
  EXPECT_EQ(r.enc[0].slotCount, 12);
  for (int s = 0; s < 4; ++s) {
    EXPECT_EQ(r.enc[0].slotFlags[s], unsigned{DYO_SLOT_FREE_DISK}) << s;
    EXPECT_EQ(r.enc[1].slotFlags[s], unsigned{DYO_SLOT_USED}) << s;
  }
  EXPECT_EQ(r.enc[1].slotFlags[4], 0u) << "an empty slot";
  EXPECT_EQ(r.enc[1].encNumber, 2);

  const DYO_ENC_LIST_INFO plain = Scan(DYO_HW_SCAN_SLOTS);
  EXPECT_EQ(plain.usedDisk, 0);
  EXPECT_EQ(plain.enc[1].slotFlags[0], unsigned{DYO_SLOT_FREE_DISK});
}

// A member that left a degraded storage-space array is found by its
// superblock and marked with the location of the board that sees it.
TEST_F(UsedDisks, AMissingMemberIsFoundByItsSuperblock) {
  Record();
  Change([](chassis::State& s) { s.FindDisk("sasg")->holder = 1; });  // board 0 loses it from md2
  Record();
  const DYO_ENC_LIST_INFO here = Scan(kSlotsAndUse);
  EXPECT_EQ(here.usedDisk, 4);
  EXPECT_EQ(here.enc[1].slotFlags[2], unsigned{DYO_SLOT_USED | DYO_SLOT_MISSING_MEMBER_LOC1});
  EXPECT_EQ(here.enc[1].slotFlags[1], unsigned{DYO_SLOT_USED});

  Board(1);
  const DYO_ENC_LIST_INFO partner = Scan(kSlotsAndUse);
  EXPECT_EQ(partner.hostType, DYO_HOST_TYPE_LOCATION_2);
  EXPECT_EQ(partner.enc[1].slotFlags[2], unsigned{DYO_SLOT_USED | DYO_SLOT_MISSING_MEMBER_LOC2});

  // A disk in that slot that carries no member of the array stays free.
  Board(0);
  Change([](chassis::State& s) { s.FindArray("md2")->disks = {"sase", "sasf", "sash"}; });
  const DYO_ENC_LIST_INFO other = Scan(kSlotsAndUse);
  EXPECT_EQ(other.enc[1].slotFlags[2], unsigned{DYO_SLOT_FREE_DISK});
}

// The bitmaps belong to the recorded chain: a board that sees another
// enclosure at a position does not count the slots of that position.
TEST_F(UsedDisks, APositionOffTheRecordedChainCountsNoUsedDisk) {
  Record();
  Change([](chassis::State& s) {
    s.Find(kEnc1)->chain_pos[1] = 1;
    s.Find(kEnc2)->chain_pos[1] = 0;
  });
  Board(1);
  const DYO_ENC_LIST_INFO r = Scan(kSlotsAndUse);
  ASSERT_EQ(EncListString(r), "ENC-2,ENC-1");
  EXPECT_EQ(r.usedDisk, 0);
  EXPECT_EQ(r.visibleDisk, 8);
}

TEST_F(UsedDisks, SlotsBehindTheSlotTableAreNotAccounted) {
  Change([](chassis::State& s) {
    s.Find(kEnc1)->slots = 20;
    chassis::Disk d("sasz", kEnc1);
    d.slot = 18;
    s.disks.push_back(d);
  });
  const DYO_ENC_LIST_INFO r = Scan(DYO_HW_SCAN_SLOTS);
  EXPECT_EQ(r.enc[0].slotCount, DYO_ENC_MAX_SLOTS);
  EXPECT_EQ(r.visibleDisk, 8);
}

TEST_F(UsedDisks, FansPowerAndTemperatureAsThisBoardReadsThem) {
  Change([](chassis::State& s) {
    s.Find(kEnc2)->fans[1].failed_by = 1u << 0;  // board 0 reads it failed
    s.Find(kEnc2)->power[0].failed_by = 1u << 1;
    s.Find(kEnc2)->temperature = 41;
  });
  const DYO_ENC_LIST_INFO r = Scan(DYO_HW_SCAN_FAN_POWER);
  EXPECT_EQ(r.enc[1].temperature, 41);
  EXPECT_EQ(r.enc[1].fanStatus[0], enclosure::kSensorNormal);
  EXPECT_EQ(r.enc[1].fanStatus[1], enclosure::kSensorFailed);
  EXPECT_EQ(r.enc[1].fanStatus[2], enclosure::kSensorAbsent);
  EXPECT_EQ(r.enc[1].powerStatus[0], enclosure::kSensorNormal);
  Board(1);
  const DYO_ENC_LIST_INFO b = Scan(DYO_HW_SCAN_FAN_POWER);
  EXPECT_EQ(b.enc[1].fanStatus[1], enclosure::kSensorNormal);
  EXPECT_EQ(b.enc[1].powerStatus[0], enclosure::kSensorFailed);
}

// Check mode answers the stored record; with fans asked it refreshes them
// on the enclosures that still carry the stored identities.
TEST_F(UsedDisks, CheckModeStartsFromTheStoredRecord) {
  Record();
  DYO_ENC_LIST_INFO stored = Scan(kSlotsAndUse);
  ASSERT_EQ(DYOHWValidateNewEncList(DYO_NODE_LOCAL, &stored), 0) << root_.Log();
  Change([](chassis::State& s) {
    s.FindDisk("sasa")->present = false;
    s.Find(kEnc1)->fans[0].failed_by = 1u;
    s.Find(kEnc2)->fans[0].failed_by = 1u;
    s.Find(kEnc2)->eeprom = "ENC-X";
  });
  const DYO_ENC_LIST_INFO loaded = Scan(DYO_HW_SCAN_CHECK);
  EXPECT_EQ(loaded.visibleDisk, 8) << "no new scan";
  EXPECT_EQ(loaded.usedDisk, 4);
  EXPECT_EQ(loaded.validated, 1);

  const DYO_ENC_LIST_INFO checked = Scan(DYO_HW_SCAN_CHECK | DYO_HW_SCAN_FAN_POWER);
  EXPECT_EQ(checked.visibleDisk, 8);
  EXPECT_EQ(checked.enc[0].fanStatus[0], enclosure::kSensorFailed);
  EXPECT_EQ(checked.enc[1].fanStatus[0], stored.enc[1].fanStatus[0]) << "not the stored enclosure any more";
  EXPECT_STREQ(checked.enc[1].encId, "ENC-2");
  EXPECT_TRUE(Logged("Cachaed hw info not same as curret enc list ENC-2 - ENC-X"));
}

}  // namespace
}  // namespace dyo::hw
