// The storage seam over the chassis: the disks a board sees, the SCSI
// persistent reservations between the two boards, the partition-table
// re-read and the power-off request.
#include "platform/storage.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/chassis/chassis_state.h"
#include "platform/testing/temp_root.h"

namespace dyo::chassis {
namespace {

// Default key of the reservation tests. kOtherKey differs from it in every byte, so a test can
// name a key that no board has registered.
const unsigned char kKey[8] = {0x44, 0x59, 0x4f, 0x00, 0x00, 0x00, 0x00, 0x01};
const unsigned char kOtherKey[8] = {9, 9, 9, 9, 9, 9, 9, 9};
// Both disks of SetUp sit in this enclosure. The tests look it up again with s.Find(kEnc) to
// detach it from board 1.
constexpr uint64_t kEnc = 0x77;

class StorageFixture : public ::testing::Test {
 protected:
  // Every storage call finds the chassis through DYO_CHASSIS_DIR and the acting board through
  // DYO_BOARD_LOCATION, so both are set before the chassis is created. The result is one enclosure
  // holding sasa and sasb, seen by board 0.
  void SetUp() override {
    dir_ = root_.dir() + "-chassis";
    setenv("DYO_CHASSIS_DIR", dir_.c_str(), 1);
    AsBoard(0);
    ASSERT_TRUE(Chassis(dir_).Create());
    ASSERT_TRUE(Chassis(dir_).Update([](State& s) {
      Enclosure e;
      e.unique_id = kEnc;
      s.enclosures.push_back(e);
      s.disks.push_back(Disk("sasa", kEnc));
      s.disks.push_back(Disk("sasb", kEnc));
      return true;
    }));
  }
  // The chassis directory is a sibling of the temp root ("-chassis" suffix), so the TempRoot
  // destructor does not remove it and it is removed here. Both variables are cleared so the next
  // test starts from SetUp alone.
  void TearDown() override {
    unsetenv("DYO_CHASSIS_DIR");
    unsetenv("DYO_BOARD_LOCATION");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Switching the acting board only rewrites the environment variable, so one test can act as
  // board 0 and then board 1 against the same chassis.
  static void AsBoard(int board) { setenv("DYO_BOARD_LOCATION", std::to_string(board).c_str(), 1); }
  // Reads the chassis afresh on each call, so the result shows what the storage calls just wrote.
  // An unknown disk gives a default Disk, whose fields then fail the caller's checks.
  Disk Read(const std::string& name) {
    auto s = Chassis(dir_).Read();
    EXPECT_TRUE(s);
    const Disk* d = s ? s->FindDisk(name) : nullptr;
    return d != nullptr ? *d : Disk{};
  }
  // Walks the linked list from DiskInfoEnum through next and frees it before checking that the
  // returned count equals the list length. An empty result leaves list null, so the loop does not
  // run.
  std::vector<std::string> Names(int type = DYO_DISK_TYPE_SAS) {
    DYO_DISK_FILTER filter{type};
    DYO_DISK_INFO* list = nullptr;
    const int n = DiskInfoEnum(&filter, &list);
    std::vector<std::string> out;
    for (DYO_DISK_INFO* d = list; d != nullptr; d = d->next) out.push_back(d->name);
    DiskInfoEnumFree(list);
    EXPECT_EQ(n, static_cast<int>(out.size()));
    return out;
  }
  // Reset, register and reserve as board `board`.
  int Take(int board, const unsigned char* key = kKey) {
    AsBoard(board);
    // Reset as the acting board first, so its earlier registration does not carry over. Only the
    // reserve result is returned; reset and register are expected to succeed even when the other
    // board holds the disk.
    EXPECT_EQ(PRReset("/dev/sasa"), 0);
    EXPECT_EQ(PRRegister("/dev/sasa", key), 0);
    return PRReserve("/dev/sasa", key);
  }

  dyo::testing::TempRoot root_;
  std::string dir_;
};

TEST_F(StorageFixture, EnumerationListsTheDisksThisBoardSees) {
  EXPECT_EQ(Names(), (std::vector<std::string>{"sasa", "sasb"}));
  EXPECT_TRUE(Names(1).empty());  // no disks of another type
  // An enclosure detached from board 1 hides its disks from board 1 only.
  ASSERT_TRUE(Chassis(dir_).Update([](State& s) {
    // Marking sasb absent hides it from board 0 too. Detaching the enclosure from board 1 then
    // leaves board 1 with no disk at all.
    s.Find(kEnc)->attached[1] = false;
    s.FindDisk("sasb")->present = false;
    return true;
  }));
  EXPECT_EQ(Names(), (std::vector<std::string>{"sasa"}));
  AsBoard(1);
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(PRRegister("/dev/sasa", kKey), -1);  // nor can it reach them
}

TEST_F(StorageFixture, EverythingFailsOutsideAChassis) {
  DYO_DISK_FILTER filter{DYO_DISK_TYPE_SAS};
  DYO_DISK_INFO* list = nullptr;
  EXPECT_EQ(DiskInfoEnum(nullptr, &list), -1);
  // Each missing piece is tried alone: the board location is restored before the chassis directory
  // is pointed at a missing path.
  unsetenv("DYO_BOARD_LOCATION");
  EXPECT_EQ(DiskInfoEnum(&filter, &list), -1);
  AsBoard(0);
  setenv("DYO_CHASSIS_DIR", (dir_ + "/missing").c_str(), 1);
  EXPECT_EQ(DiskInfoEnum(&filter, &list), -1);
  // A failed enumeration leaves the list null, so the caller has nothing to free.
  EXPECT_EQ(list, nullptr);
  unsetenv("DYO_CHASSIS_DIR");
  EXPECT_EQ(PRReset("/dev/sasa"), -1);
  EXPECT_EQ(PRRegister("/dev/sasa", kKey), -1);
  EXPECT_EQ(PRReserve("/dev/sasa", kKey), -1);
  EXPECT_EQ(PRPreempt("/dev/sasa", kKey, kKey), -1);
  EXPECT_EQ(KIVOPowerOffSystemInit(2, 0), -1);
}

TEST_F(StorageFixture, ReserveIsRefusedWhileTheOtherBoardHolds) {
  ASSERT_EQ(Take(1), 0);
  EXPECT_EQ(Read("sasa").holder, 1);
  // Trace: board 1 holds the disk. Take(0) resets as board 0, which leaves board 1's hold, then
  // registers board 0 (registered[0] becomes true), and its reserve is refused with -1.
  EXPECT_EQ(Take(0), -1);
  EXPECT_EQ(Read("sasa").holder, 1);
  EXPECT_TRUE(Read("sasa").registered[0]);
  // Reserving again as the holder succeeds.
  AsBoard(1);
  EXPECT_EQ(PRReserve("/dev/sasa", kKey), 0);
  // The holder's reset drops its reservation; the other board gets it.
  EXPECT_EQ(PRReset("/dev/sasa"), 0);
  AsBoard(0);
  // Board 0 reserves here without registering again. Board 1's reset therefore cleared only board
  // 1's reservation, not board 0's registration.
  EXPECT_EQ(PRReserve("/dev/sasa", kKey), 0);
  EXPECT_EQ(Read("sasa").holder, 0);
}

TEST_F(StorageFixture, PreemptTakesOverAndRemovesTheOthersRegistration) {
  ASSERT_EQ(Take(1), 0);
  ASSERT_EQ(Take(0), -1);
  // Both boards registered kKey, so board 0 naming kKey as the victim preempts board 1: the holder
  // becomes 0 and registered[1] is cleared.
  EXPECT_EQ(PRPreempt("/dev/sasa", kKey, kKey), 0);
  const Disk d = Read("sasa");
  EXPECT_EQ(d.holder, 0);
  EXPECT_TRUE(d.registered[0]);
  EXPECT_FALSE(d.registered[1]);
  // The preempted board must register again before it can do anything.
  AsBoard(1);
  EXPECT_EQ(PRReserve("/dev/sasa", kKey), -1);
  EXPECT_EQ(PRPreempt("/dev/sasa", kKey, kKey), -1);
  EXPECT_EQ(Read("sasa").holder, 0);
}

TEST_F(StorageFixture, ReservationRefusals) {
  struct Case {
    const char* what;
    int (*act)();
  };
  const Case cases[] = {
      {"reserve unregistered", [] { return PRReserve("/dev/sasa", kKey); }},
      {"preempt unregistered", [] { return PRPreempt("/dev/sasa", kKey, kKey); }},
      {"reserve with another key",
       [] { return PRRegister("/dev/sasa", kKey) == 0 ? PRReserve("/dev/sasa", kOtherKey) : 0; }},
      {"preempt naming no registrant",
       [] { return PRRegister("/dev/sasa", kKey) == 0 ? PRPreempt("/dev/sasa", kKey, kOtherKey) : 0; }},
      {"unknown disk", [] { return PRRegister("/dev/sasz", kKey); }},
      {"not a device path", [] { return PRRegister("sasa", kKey); }},
      {"null key", [] { return PRRegister("/dev/sasa", nullptr); }},
  };
  // Every case starts from a reset as board 0, which leaves board 0 unregistered and nobody
  // holding. Each act must return a negative value and leave holder at -1.
  for (const Case& c : cases) {
    AsBoard(0);
    ASSERT_EQ(PRReset("/dev/sasa"), 0);
    EXPECT_LT(c.act(), 0) << c.what;
    EXPECT_EQ(Read("sasa").holder, -1) << c.what;
  }
  // The holder keeps a reservation when the preempt names another key.
  ASSERT_EQ(Take(1), 0);
  AsBoard(0);
  ASSERT_EQ(PRRegister("/dev/sasa", kKey), 0);
  // Board 0 is registered, but it names kOtherKey, which no board registered, so board 1 keeps the
  // reservation.
  EXPECT_LT(PRPreempt("/dev/sasa", kKey, kOtherKey), 0);
  EXPECT_EQ(Read("sasa").holder, 1);
}

TEST_F(StorageFixture, PathBelowTheRootNamesTheSameDisk) {
  // A path with the temp root as prefix resolves to the same disk as /dev/sasb, so the
  // registration lands on sasb for board 0.
  ASSERT_EQ(PRRegister(root_.Path("/dev/sasb").c_str(), kKey), 0);
  EXPECT_TRUE(Read("sasb").registered[0]);
}

// Rereads are counted per board. Board 0 rereads twice, once by the plain path and once by the
// rooted path, giving rereads[0] == 2; board 1 rereads once, giving rereads[1] == 1. A reread
// needs the device file to exist under the root, and `step` names the stage that failed.
TEST_F(StorageFixture, RereadCountsPerBoardAndNeedsTheDevice) {
  const char* step = nullptr;
  EXPECT_EQ(DYOPlatformRereadPartitionTable("/dev/sasa", &step), -1);  // no stand-in yet
  EXPECT_STREQ(step, "open");
  root_.WriteFile("/dev/sasa", "");
  EXPECT_EQ(DYOPlatformRereadPartitionTable("/dev/sasa", &step), 0);
  EXPECT_EQ(DYOPlatformRereadPartitionTable(root_.Path("/dev/sasa").c_str(), &step), 0);
  AsBoard(1);
  EXPECT_EQ(DYOPlatformRereadPartitionTable("/dev/sasa", &step), 0);
  EXPECT_EQ(Read("sasa").rereads[0], 2);
  EXPECT_EQ(Read("sasa").rereads[1], 1);
  // A board that no longer sees the disk cannot open it.
  ASSERT_TRUE(Chassis(dir_).Update([](State& s) {
    s.Find(kEnc)->attached[1] = false;
    return true;
  }));
  // Cleared so the check below proves that this call set the step.
  step = nullptr;
  EXPECT_EQ(DYOPlatformRereadPartitionTable("/dev/sasa", &step), -1);
  EXPECT_STREQ(step, "open");
  EXPECT_EQ(Read("sasa").rereads[1], 1);
}

TEST_F(StorageFixture, RereadOutsideAChassisAsksTheKernel) {
  unsetenv("DYO_CHASSIS_DIR");
  const char* step = nullptr;
  // Without a chassis, a missing device fails at "open", and a plain file that opens fails at
  // "ioctl".
  EXPECT_EQ(DYOPlatformRereadPartitionTable("/dev/sasq", &step), -1);
  EXPECT_STREQ(step, "open");
  root_.WriteFile("/dev/plainfile", "");  // opens, but is no block device
  EXPECT_EQ(DYOPlatformRereadPartitionTable("/dev/plainfile", &step), -1);
  EXPECT_STREQ(step, "ioctl");
}

// Kind 0 powers the node off; kinds 1 and 2 (the demote) restart it, so the
// node rejoins the pair through its boot. An unknown kind starts nothing.
TEST_F(StorageFixture, PowerOffKindsAskTheNodeAgent) {
  struct Case {
    int kind;
    int rc;
    const char* request;  // nullptr: none
  } cases[] = {{0, 0, "/tmp/dyo/poweroff"},
               {1, 0, "/tmp/dyo/reboot"},
               {2, 0, "/tmp/dyo/reboot"},
               {3, -1, nullptr},
               {-1, -1, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // Both request files are removed first, so a file left by one kind cannot satisfy the next
    // kind's check.
    std::filesystem::remove(root_.Path("/tmp/dyo/poweroff"));
    std::filesystem::remove(root_.Path("/tmp/dyo/reboot"));
    EXPECT_EQ(KIVOPowerOffSystemInit(c.kind, 0), c.rc);
    // Kind 0 writes only the power-off request, kinds 1 and 2 write only the reboot request, and
    // kinds 3 and -1 write neither and return -1.
    EXPECT_EQ(root_.Exists("/tmp/dyo/poweroff"), c.request != nullptr && c.kind == 0);
    EXPECT_EQ(root_.Exists("/tmp/dyo/reboot"), c.request != nullptr && c.kind != 0);
  }
  unsetenv("DYO_CHASSIS_DIR");
  EXPECT_EQ(KIVOPowerOffSystemInit(0, 0), -1);  // no chassis: nobody to act on it
}

TEST(ChassisStorageText, DisksAndArraysRoundTripWithUnknownLines) {
  State s;
  Disk d("sasa", 0xabc);
  d.registered[1] = true;
  d.key[1] = {1, 2, 3, 4, 5, 6, 7, 0xff};
  d.holder = 1;
  d.rereads[0] = 3;
  d.present = false;
  d.slot = 4;
  d.extra = {"vendor acme"};
  s.disks.push_back(d);
  // emplace_back returns a reference to the stored array, so assembled_by is set on the element
  // inside the state.
  s.arrays.emplace_back("md0", "a:b:c:d", "p1").assembled_by = 1;
  auto back = Parse(Format(s));
  ASSERT_TRUE(back);
  // Format, Parse and Format again must give identical text. This covers the key bytes, the unset
  // registered[0], holder, present, slot and the unknown "extra" line, which is kept as it was
  // read.
  EXPECT_EQ(Format(*back), Format(s));
  const Disk* b = back->FindDisk("sasa");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->key[1], d.key[1]);
  EXPECT_FALSE(b->registered[0]);
  EXPECT_EQ(b->holder, 1);
  EXPECT_FALSE(b->present);
  EXPECT_EQ(b->slot, 4);
  EXPECT_EQ(b->extra, std::vector<std::string>{"vendor acme"});
  EXPECT_EQ(back->FindArray("md0")->assembled_by, 1);
  // A file written before disks existed still reads.
  EXPECT_TRUE(Parse("dyo-chassis 1\nenclosure 1\nattached 1 1\nend\n"));
  // Each input is refused: a holder of 2, a registered value of 12, a disk block with no end, a
  // disk named twice, and an assembled_by of 5.
  for (const char* bad :
       {"dyo-chassis 1\ndisk sasa\nholder 2\nend\n", "dyo-chassis 1\ndisk sasa\nregistered 0 12\nend\n",
        "dyo-chassis 1\ndisk sasa\n", "dyo-chassis 1\ndisk sasa\nend\ndisk sasa\nend\n",
        "dyo-chassis 1\narray md0\nassembled_by 5\nend\n"})
    EXPECT_FALSE(Parse(bad)) << bad;
}

}  // namespace
}  // namespace dyo::chassis
