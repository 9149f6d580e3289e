// The array, storage-space, hardware-monitor, system-disk and disk-place
// seams and the enclosure parts over the chassis, as each board sees them,
// and their failures without a chassis.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/arrays.h"
#include "platform/chassis/chassis_state.h"
#include "platform/enclosure.h"
#include "platform/hw_monitor.h"
#include "platform/hwmon_state.h"
#include "platform/storage.h"
#include "platform/system_disks.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/two_enclosure_chassis.h"
#include "platform/volumes.h"

namespace dyo::chassis {
namespace {

using dyo::testing::kDataEnc;
using dyo::testing::kMd0Uuid;
using dyo::testing::kMd2Uuid;
using dyo::testing::kSystemEnc;

// Enclosure 0x10 with sasa..sasd (md0 over their "p1"), enclosure 0x20 with
// sase..sash in slots 1-4 (md2 over their "p3", one member of tolerance);
// board 0 holds every disk and runs md0 and md2; the spaces volume1 (a
// volume) and cache1 (a flash cache) are built on md2.
class BoardSeams : public ::testing::Test {
 protected:
  // The chassis directory sits beside the temp root (its path plus "-chassis"), and TearDown
  // removes it. Board 0 is selected before the chassis is created, and cache1 is appended on md2
  // after the spaces that AddTwoEnclosures adds.
  void SetUp() override {
    dir_ = root_.dir() + "-chassis";
    setenv("DYO_CHASSIS_DIR", dir_.c_str(), 1);
    AsBoard(0);
    ASSERT_TRUE(Chassis(dir_).Create());
    // Change takes a void function, so this lambda's true is discarded; the update always commits.
    ASSERT_TRUE(Change([](State& s) {
      dyo::testing::AddTwoEnclosures(s);
      s.spaces.push_back({"cache1", kSpaceFlashCache, {"md2"}, {}});
      return true;
    }));
  }
  // TearDown is also called between cases in SpaceStateFollowsItsArraysOnThisBoard, so it must
  // leave both variables unset and the directory gone. The error_code keeps an already missing
  // directory from throwing.
  void TearDown() override {
    unsetenv("DYO_CHASSIS_DIR");
    unsetenv("DYO_BOARD_LOCATION");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Only the environment changes; the tests switch boards between seam calls and expect each call
  // to answer for the newly selected board.
  static void AsBoard(int board) { setenv("DYO_BOARD_LOCATION", std::to_string(board).c_str(), 1); }
  // Change always returns true to Update, so its result is false only when Update itself fails:
  // the lock, a damaged state file, the write or the rename.
  bool Change(const std::function<void(State&)>& change) {
    return Chassis(dir_).Update([&](State& s) {
      change(s);
      return true;
    });
  }
  // The returned pointer points into `list` and stays valid only while that vector lives
  // unchanged; nullptr when no array has that number.
  static const arrays::Array* Find(const std::vector<arrays::Array>& list, int number) {
    for (const auto& a : list)
      if (a.number == number) return &a;
    return nullptr;
  }

  dyo::testing::TempRoot root_;
  std::string dir_;
};

// Healthy md2 is normal with four members. Pulling sasg leaves 3 of 4, within its tolerance of
// one, so md2 is degraded while md0 stays normal. Unplugging the data enclosure from board 0 loses
// every member, so md2 is crashed with none. Board 1 assembles nothing, so its list is empty but
// the call still succeeds.
TEST_F(BoardSeams, ArrayListShowsTheArraysThisBoardRunsWithStatusAndMembers) {
  auto list = arrays::List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  const arrays::Array* md2 = Find(*list, 2);
  ASSERT_TRUE(md2);
  EXPECT_EQ(md2->device, "/dev/md2");
  EXPECT_EQ(md2->status, arrays::kNormal);
  EXPECT_EQ(md2->disk_count, 4);
  EXPECT_EQ(md2->members,
            (std::vector<std::string>{"/dev/sasep3", "/dev/sasfp3", "/dev/sasgp3", "/dev/sashp3"}));

  ASSERT_TRUE(Change([](State& s) { s.FindDisk("sasg")->present = false; }));
  list = arrays::List();
  ASSERT_TRUE(list && Find(*list, 2));
  EXPECT_EQ(Find(*list, 2)->status, arrays::kDegraded);
  EXPECT_EQ(Find(*list, 2)->disk_count, 3);
  EXPECT_EQ(Find(*list, 0)->status, arrays::kNormal);

  ASSERT_TRUE(Change([](State& s) { s.Find(kDataEnc)->attached[0] = false; }));
  list = arrays::List();
  ASSERT_TRUE(list && Find(*list, 2));
  EXPECT_EQ(Find(*list, 2)->status, arrays::kCrashed);
  EXPECT_TRUE(Find(*list, 2)->members.empty());

  AsBoard(1);
  list = arrays::List();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty()) << "board 1 runs nothing";
}

// Uuid answers only for an array number this board runs: 7 names no array and -1 no array number.
TEST_F(BoardSeams, UuidOfARunningArrayAndOfASuperblock) {
  std::string uuid;
  EXPECT_TRUE(arrays::Uuid(2, &uuid));
  EXPECT_EQ(uuid, kMd2Uuid);
  EXPECT_FALSE(arrays::Uuid(7, &uuid));
  EXPECT_FALSE(arrays::Uuid(-1, &uuid));

  struct Case {
    const char* partition;
    int board;
    const char* uuid;  // nullptr: no superblock for this board
  };
  // Cutting board 1 from the data enclosure and pulling sash set up the board-1 and pulled cases
  // below.
  ASSERT_TRUE(Change([](State& s) {
    s.Find(kDataEnc)->attached[1] = false;
    s.FindDisk("sash")->present = false;
  }));
  // The last four entries are malformed device names: an unknown disk, a path without "/dev/", a
  // path below a subdirectory of "/dev", and a partition suffix with no disk name.
  const Case cases[] = {
      {"/dev/sasep3", 0, kMd2Uuid},  {"/dev/sasap1", 0, kMd0Uuid},
      {"/dev/sasap3", 0, nullptr},   // sasa carries no data array
      {"/dev/sasep1", 0, nullptr},   // md0 does not span sase
      {"/dev/sashp3", 0, nullptr},   // pulled
      {"/dev/sasep3", 1, nullptr},   // board 1 does not reach enclosure 0x20
      {"/dev/sasap1", 1, kMd0Uuid},  // a superblock is read whoever runs the array
      {"/dev/saszp3", 0, nullptr},   {"sasep3", 0, nullptr},
      {"/dev/x/sasep3", 0, nullptr}, {"/dev/p3", 0, nullptr},
  };
  // Each case selects its own board, and uuid is cleared so a value left by an earlier case cannot
  // pass the check.
  for (const Case& c : cases) {
    AsBoard(c.board);
    uuid.clear();
    EXPECT_EQ(arrays::SuperblockUuid(c.partition, &uuid), c.uuid != nullptr) << c.partition << " " << c.board;
    if (c.uuid != nullptr) {
      EXPECT_EQ(uuid, c.uuid) << c.partition;
    }
  }
  AsBoard(1);
  EXPECT_FALSE(arrays::Uuid(2, &uuid)) << "md2 does not run on board 1";
}

// One pulled member stays within md2's tolerance of one, while two exceed it. Unplugging keeps
// every disk present, so both spaces crash with their lost-path flag, and the flash cache uses its
// own crash flags rather than the volume's.
TEST_F(BoardSeams, SpaceStateFollowsItsArraysOnThisBoard) {
  struct Case {
    const char* what;
    std::function<void(State&)> fault;
    uint32_t volume, cache;
  };
  const Case cases[] = {
      {"healthy", [](State&) {}, 0, 0},
      {"one member pulled", [](State& s) { s.FindDisk("sase")->present = false; }, volumes::kDegraded,
       volumes::kDegraded},
      {"two members pulled",
       [](State& s) {
         s.FindDisk("sase")->present = false;
         s.FindDisk("sasf")->present = false;
       },
       volumes::kCrashed, volumes::kCacheCrashed},
      {"enclosure unplugged from this board", [](State& s) { s.Find(kDataEnc)->attached[0] = false; },
       volumes::kCrashed | volumes::kCrashedByLostPath, volumes::kCacheCrashed | volumes::kCacheByLostPath},
  };
  for (const Case& c : cases) {
    // Rebuilding the fixture makes each fault apply to a fresh chassis instead of adding to the
    // previous case's fault.
    TearDown();
    SetUp();
    ASSERT_TRUE(Change(c.fault));
    // volume1 is expected first and cache1 second.
    const auto list = volumes::List();
    ASSERT_TRUE(list) << c.what;
    ASSERT_EQ(list->size(), 2u) << c.what;
    EXPECT_EQ((*list)[0].name, "volume1");
    EXPECT_EQ((*list)[0].type, volumes::kTypeVolume);
    EXPECT_EQ((*list)[0].array_uuids, std::vector<std::string>{kMd2Uuid});
    EXPECT_EQ((*list)[0].state, c.volume) << c.what;
    EXPECT_EQ((*list)[1].type, volumes::kTypeFlashCache);
    EXPECT_EQ((*list)[1].state, c.cache) << c.what;
  }
}

// Board 1 runs neither md0 nor md2, so both spaces are left out entirely rather than listed as
// crashed.
TEST_F(BoardSeams, SpacesOnArraysThisBoardDoesNotRunAreNotListed) {
  AsBoard(1);
  const auto list = volumes::List();
  ASSERT_TRUE(list);
  EXPECT_TRUE(list->empty());
}

// failed_by is a mask of boards: bit b means board b reads the part as failed, so 1u << 1 is board
// 1 alone and 3 is both boards. Board 0 reads no failure: the fan fault is not its own, and the
// power fault lies in an enclosure it no longer reaches. Board 1 reads 1 for each kind.
TEST_F(BoardSeams, HardwareMonitorReadsThePartsThisBoardSeesFailed) {
  EXPECT_TRUE(hwmon::Ready());
  EXPECT_EQ(hwmon::ComponentFailed(hwmon::Component::kFan), 0);
  EXPECT_EQ(hwmon::ComponentFailed(hwmon::Component::kPower), 0);
  ASSERT_TRUE(Change([](State& s) {
    s.Find(kSystemEnc)->fans[1].failed_by = 1u << 1;  // seen by board 1 only
    s.Find(kDataEnc)->power[0].failed_by = 3;         // seen by both
    s.Find(kDataEnc)->attached[0] = false;            // ... but board 0 does not reach it
  }));
  EXPECT_EQ(hwmon::ComponentFailed(hwmon::Component::kFan), 0);
  EXPECT_EQ(hwmon::ComponentFailed(hwmon::Component::kPower), 0);
  AsBoard(1);
  EXPECT_EQ(hwmon::ComponentFailed(hwmon::Component::kFan), 1);
  EXPECT_EQ(hwmon::ComponentFailed(hwmon::Component::kPower), 1);
  // A stopped daemon answers nothing; the partner's still does.
  ASSERT_TRUE(hwmon::UpdateState(chassis::ThisBoard()->chassis.dir(), 1, [](hwmon::DaemonState& d) {
    d.running = false;
    return true;
  }));
  EXPECT_FALSE(hwmon::Ready());
  EXPECT_EQ(hwmon::ComponentFailed(hwmon::Component::kFan), -1);
  AsBoard(0);
  EXPECT_TRUE(hwmon::Ready());
}

// Board 0's view: fans grow to three and only fan 2 fails for it, so the sensor values read 1, 1,
// 2 and zero for the rest. power[1] fails for board 1 only, so board 0 reads both supplies normal.
// Six slots, with pulled sasg leaving slot 3 empty and slots 5 and 6 never filled. The id 2 is the
// data enclosure's place in board 0's chain, since board 0 sets no chain position.
TEST_F(BoardSeams, EnclosurePartsSlotsAndNumbersAsEachBoardSeesThem) {
  ASSERT_TRUE(Change([](State& s) {
    Enclosure* e = s.Find(kDataEnc);
    e->fans = std::vector<Part>(3);
    e->fans[2].failed_by = 1;   // board 0 only
    e->power[1].failed_by = 2;  // board 1 only
    e->temperature = 41;
    e->slots = 6;
    e->chain_pos[1] = 0;  // board 1's chain starts with it
    s.Find(kSystemEnc)->chain_pos[1] = 1;
    s.FindDisk("sasg")->present = false;
  }));
  int fans[enclosure::kMaxFans], power[enclosure::kMaxPowerSupplies], celsius = 0;
  ASSERT_TRUE(enclosure::FanStatus(kDataEnc, fans));
  EXPECT_EQ(std::vector<int>(fans, fans + enclosure::kMaxFans), (std::vector<int>{1, 1, 2, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(enclosure::PowerStatus(kDataEnc, power));
  EXPECT_EQ(std::vector<int>(power, power + 2), (std::vector<int>{1, 1}));
  ASSERT_TRUE(enclosure::Temperature(kDataEnc, &celsius));
  EXPECT_EQ(celsius, 41);
  std::vector<std::string> slots;
  ASSERT_TRUE(enclosure::Slots(kDataEnc, &slots));
  EXPECT_EQ(slots, (std::vector<std::string>{"sase", "sasf", "", "sash", "", ""}));
  enclosure::Record r;
  ASSERT_TRUE(enclosure::Get(kDataEnc, &r));
  EXPECT_EQ(r.id, 2);

  // Board 1's chain positions put the data enclosure first, so its id is 1 there, and the fan and
  // power readings follow board 1's bits.
  AsBoard(1);
  ASSERT_TRUE(enclosure::FanStatus(kDataEnc, fans));
  EXPECT_EQ(fans[2], enclosure::kSensorNormal);
  ASSERT_TRUE(enclosure::PowerStatus(kDataEnc, power));
  EXPECT_EQ(power[1], enclosure::kSensorFailed);
  const auto list = enclosure::List();
  ASSERT_TRUE(list && list->size() == 2);
  EXPECT_EQ((*list)[0].unique_id, kDataEnc);
  EXPECT_EQ((*list)[0].id, 1);
  EXPECT_EQ((*list)[1].id, 2);

  // Once board 1 loses its link to the data enclosure, every per-enclosure query fails rather than
  // reporting empty or zero values.
  ASSERT_TRUE(Change([](State& s) { s.Find(kDataEnc)->attached[1] = false; }));
  EXPECT_FALSE(enclosure::Slots(kDataEnc, &slots));
  EXPECT_FALSE(enclosure::FanStatus(kDataEnc, fans));
  EXPECT_FALSE(enclosure::PowerStatus(kDataEnc, power));
  EXPECT_FALSE(enclosure::Temperature(kDataEnc, &celsius));
}

// Positions are set only in board 1's chain, so enclosure numbers differ per board: sasf is
// enclosure 2, slot 2 for board 0 and enclosure 1, slot 2 for board 1. sasa, in the system
// enclosure, is enclosure 2 for board 1. Partitions resolve through their "p<digits>" suffix, so
// "sasfp" (no digits) and "sasfq3" (wrong letter) fail.
TEST_F(BoardSeams, DiskPlaceIsTheChainNumberAndSlot) {
  ASSERT_TRUE(Change([](State& s) {
    s.Find(kDataEnc)->chain_pos[1] = 0;
    s.Find(kSystemEnc)->chain_pos[1] = 1;
    s.FindDisk("sasd")->present = false;
  }));
  struct Case {
    const char* path;
    int board, rc, enc, slot;
  };
  const Case cases[] = {
      {"/dev/sasf", 0, 0, 2, 2},    {"/dev/sasf", 1, 0, 1, 2},    {"/dev/sasa", 1, 0, 2, 1},
      {"/dev/sasd", 0, -1, 0, 0},    // pulled
      {"/dev/sasfp3", 0, 0, 2, 2},   // a partition: its disk's place
      {"/dev/sasdp1", 0, -1, 0, 0},  // a partition of a pulled disk
      {"/dev/sasfp", 0, -1, 0, 0},  {"/dev/sasfq3", 0, -1, 0, 0}, {"/dev/sasz", 0, -1, 0, 0},
      {"sasa", 0, -1, 0, 0},        {"/dev/", 0, -1, 0, 0},
  };
  for (const Case& c : cases) {
    AsBoard(c.board);
    int enc = 0, slot = 0;
    EXPECT_EQ(DiskEncSlotGet(c.path, &enc, &slot), c.rc) << c.path << " " << c.board;
    if (c.rc == 0) {
      EXPECT_EQ(std::make_pair(enc, slot), std::make_pair(c.enc, c.slot)) << c.path;
    }
  }
  // A null slot output is refused with -1 even for a disk the board reaches.
  int enc = 0;
  EXPECT_EQ(DiskEncSlotGet("/dev/sasa", &enc, nullptr), -1);
  ASSERT_TRUE(Change([](State& s) { s.Find(kSystemEnc)->attached[0] = false; }));
  AsBoard(0);
  int slot = 0;
  EXPECT_EQ(DiskEncSlotGet("/dev/sasa", &enc, &slot), -1) << "out of this board's reach";
}

TEST_F(BoardSeams, SystemDiskSelectionNeedsADiskThisBoardHolds) {
  std::string error;
  EXPECT_TRUE(sysdisks::Adjust(&error)) << error;
  AsBoard(1);
  EXPECT_FALSE(sysdisks::Adjust(&error));
  EXPECT_FALSE(error.empty());
}

// Every seam fails, as its library does without its devices, when the
// chassis cannot be read or the board is unknown.
TEST_F(BoardSeams, EverySeamFailsWithoutAReadableChassis) {
  // Each call is wrapped to return true on success, so one list serves both the healthy and the
  // failing runs: ComponentFailed's -1 and DiskEncSlotGet's nonzero result both map to false.
  const std::vector<std::pair<const char*, std::function<bool()>>> calls = {
      {"arrays::List", [] { return arrays::List().has_value(); }},
      {"arrays::Uuid",
       [] {
         std::string u;
         return arrays::Uuid(0, &u);
       }},
      {"arrays::SuperblockUuid",
       [] {
         std::string u;
         return arrays::SuperblockUuid("/dev/sasap1", &u);
       }},
      {"volumes::List", [] { return volumes::List().has_value(); }},
      {"hwmon::Ready", [] { return hwmon::Ready(); }},
      {"hwmon::ComponentFailed", [] { return hwmon::ComponentFailed(hwmon::Component::kFan) != -1; }},
      {"sysdisks::Adjust",
       [] {
         std::string e;
         return sysdisks::Adjust(&e);
       }},
      {"enclosure::Slots",
       [] {
         std::vector<std::string> s;
         return enclosure::Slots(kSystemEnc, &s);
       }},
      {"enclosure::Temperature",
       [] {
         int c = 0;
         return enclosure::Temperature(kSystemEnc, &c);
       }},
      {"DiskEncSlotGet",
       [] {
         int e = 0, s = 0;
         return DiskEncSlotGet("/dev/sasa", &e, &s) == 0;
       }},
  };
  for (const auto& [name, call] : calls) EXPECT_TRUE(call()) << name << " works on the healthy chassis";
  // Without DYO_BOARD_LOCATION, ThisBoard has no value, so every seam must fail.
  unsetenv("DYO_BOARD_LOCATION");
  for (const auto& [name, call] : calls) EXPECT_FALSE(call()) << name << " without a board location";
  AsBoard(0);
  // The state file is overwritten with a header and an enclosure block that never reaches "end",
  // which Parse refuses as cut short.
  std::ofstream(dir_ + "/state") << "dyo-chassis 1\nenclosure 10\n";  // cut short
  for (const auto& [name, call] : calls) EXPECT_FALSE(call()) << name << " on a damaged chassis";
}

}  // namespace
}  // namespace dyo::chassis
