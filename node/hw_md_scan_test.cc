// The array and storage-space inventory of the active node through the
// chassis: sections and member bitmaps, the last healthy membership, deleted
// arrays, refused disk places, and the records the passive node stores.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "node/hw_chassis_testing.h"
#include "node/hw_info.h"
#include "node/md_sections.h"

namespace dyo::hw {
namespace {

using testing::kEnc2;
using testing::kMd0Uuid;
using testing::kMd2Uuid;

// "a,b,0,...": 15 numbers with the given leading ones.
std::string Map(std::vector<int> lead) {
  // Pads with zeros to DYO_MAX_ENCLOSURES entries and joins them with commas; for example, Map({0,
  // 15}) is "0,15,0,..." with 15 numbers in all.
  lead.resize(DYO_MAX_ENCLOSURES, 0);
  std::string out;
  for (size_t i = 0; i < lead.size(); ++i) out += (i ? "," : "") + std::to_string(lead[i]);
  return out;
}

class MDScan : public testing::ChassisInventory {
 protected:
  // Adds an assembled array holding the given disks to the simulated chassis; the tests drop an
  // array by setting assembled_by to -1.
  void AddArray(const std::string& name, const std::string& uuid, const std::string& member,
                std::vector<std::string> disks) {
    Change([&](chassis::State& s) {
      chassis::Array a(name, uuid, member);
      a.disks = disks;
      a.tolerance = 1;
      a.assembled_by = 0;
      s.arrays.push_back(a);
    });
  }
  // Sets a disk's holder to 1; in these tests that takes the disk out of its array, degrading it
  // and then crashing it.
  void Preempt(const char* disk) {
    Change([&](chassis::State& s) { s.FindDisk(disk)->holder = 1; });
  }
};

// md2 lands in RAID_0 and md5 in RAID_3, so RAIDLength becomes 3+1 = 4. On the first scan each
// data array counts as changed, giving 2, and an unchanged rescan gives 0.
TEST_F(MDScan, ArraysLandInTheirSectionsWithMembersPerEnclosurePosition) {
  AddArray("md5", "55555555:55555555:55555555:55555555", "p4", {"sasg"});  // slot 3 of ENC-2
  EXPECT_EQ(DYOHWScanAllMDInfo(), 2) << root_.Log();                       // every data array is new
  EXPECT_EQ(Value("SYS_RAID_0", "RAIDUUID"), kMd0Uuid);
  EXPECT_EQ(Value("SYS_RAID_0", "RAIDDiskList"), Map({15}));
  EXPECT_EQ(Value("SYS_RAID_0", "RAIDDiskCount"), "4");
  EXPECT_EQ(Value("RAID_0", "RAIDUUID"), kMd2Uuid);
  EXPECT_EQ(Value("RAID_0", "RAIDDiskList"), Map({0, 15}));
  EXPECT_EQ(Value("RAID_0", "RAIDStatus"), "1");
  EXPECT_EQ(Value("RAID_3", "RAIDDiskList"), Map({0, 4}));
  EXPECT_EQ(Value("COMMON", "RAIDLength"), "4");
  EXPECT_EQ(Value("COMMON", "MDEncList"), "ENC-1,ENC-2");
  EXPECT_EQ(DYOHWGetMD0DiskCount(), 4);
  EXPECT_EQ(DYOHWScanAllMDInfo(), 0) << "nothing changed";
}

// Once degraded, the member list drops from 15 to 11 while the last healthy list keeps 15. That
// counts as one change because the current members differ from the previous ones.
TEST_F(MDScan, ADegradedArrayKeepsItsHealthyMembershipAndCountsAsChanged) {
  ASSERT_EQ(DYOHWScanAllMDInfo(), 1);
  Preempt("sasg");
  EXPECT_EQ(DYOHWScanAllMDInfo(), 1);
  EXPECT_EQ(Value("RAID_0", "RAIDStatus"), "2");
  EXPECT_EQ(Value("RAID_0", "RAIDDiskList"), Map({0, 11}));
  EXPECT_EQ(Value("RAID_0", "RAIDLastCorrectDiskList"), Map({0, 15}));
  // The previous members are already 11, so nothing counts as changed.
  EXPECT_EQ(DYOHWScanAllMDInfo(), 0) << "still the same degraded members";
  Preempt("sash");  // crashed: a second member gone
  EXPECT_EQ(DYOHWScanAllMDInfo(), 1);
  EXPECT_EQ(Value("RAID_0", "RAIDLastCorrectDiskList"), Map({0, 15}));
}

// md3 takes RAID_1. Removing it clears that section and counts as a change, but RAIDLength stays 2
// because the new length starts from the previous one.
TEST_F(MDScan, TheSectionOfADeletedArrayIsClearedAndTheLengthKept) {
  AddArray("md3", "33333333:33333333:33333333:33333333", "p4", {"sase", "sasf"});
  ASSERT_EQ(DYOHWScanAllMDInfo(), 2);
  ASSERT_EQ(Value("RAID_1", "RAIDDiskList"), Map({0, 3}));
  Change([](chassis::State& s) { s.FindArray("md3")->assembled_by = -1; });
  EXPECT_EQ(DYOHWScanAllMDInfo(), 1) << "the deletion is a change for the partner";
  EXPECT_EQ(Value("RAID_1", "RAIDUUID"), "<absent>");
  EXPECT_EQ(Value("RAID_1", "RAIDDiskList"), "<absent>");
  EXPECT_EQ(Value("COMMON", "RAIDLength"), "2");
  EXPECT_EQ(Value("RAID_0", "RAIDUUID"), kMd2Uuid);
  EXPECT_EQ(DYOHWScanAllMDInfo(), 0);
}

// A place outside the 15 enclosure positions or the 16 slots of a bitmap is
// refused; the array's other members are still recorded.
TEST_F(MDScan, DiskPlacesOutsideTheTablesAreRefused) {
  // Enclosures 3 to 16 give a sixteenth position beyond the 15 of a bitmap, and ENC-2 gets 20
  // slots so a disk can sit in slot 17.
  Change([](chassis::State& s) {
    for (int i = 3; i <= 16; ++i) {
      chassis::Enclosure e;
      e.unique_id = 0x100 + i;
      e.eeprom = "ENC-" + std::to_string(i);
      s.enclosures.push_back(e);
    }
    s.Find(kEnc2)->slots = 20;
    chassis::Disk far("sasy", 0x100 + 16), high("sasz", kEnc2);
    far.slot = 1;
    high.slot = 17;
    for (chassis::Disk* d : {&far, &high}) {
      d->registered[0] = true;
      d->holder = 0;
      s.disks.push_back(*d);
    }
  });
  AddArray("md4", "44444444:44444444:44444444:44444444", "p5", {"sase", "sasy", "sasz"});
  // Only sase is placed in the bitmap, but RAIDDiskCount still counts all three members, since the
  // count comes from the array, not from the placed disks.
  ASSERT_GE(DYOHWScanAllMDInfo(), 1) << root_.Log();
  EXPECT_EQ(Value("RAID_2", "RAIDDiskList"), Map({0, 1}));
  EXPECT_EQ(Value("RAID_2", "RAIDDiskCount"), "3");
  EXPECT_TRUE(Logged("enclosure 16 slot 1 outside the table"));
  EXPECT_TRUE(Logged("enclosure 2 slot 17 outside the table"));
}

// On a passive node, both scan and read fail, and the output pointer is left null.
TEST_F(MDScan, OnlyTheActiveNodeScansAndReads) {
  Roles(DYO_ROLE_PASSIVE, DYO_ROLE_ACTIVE);
  EXPECT_EQ(DYOHWScanAllMDInfo(), -1);
  DYO_MD_INFO* records = nullptr;
  int count = 0;
  char chain[DYO_MD_ENC_LIST_SIZE];
  EXPECT_EQ(DYOHWReadAllMDInfo(&records, &count, chain, sizeof chain), -1);
  EXPECT_EQ(records, nullptr);
  EXPECT_TRUE(Logged("Calling get all md info in passive"));
}

// What the active node reads is what the passive node stores; a shorter or
// emptied list clears the passive node's sections of arrays that are gone.
TEST_F(MDScan, RecordsReadOnTheActiveNodeAreStoredOnThePassiveNode) {
  DYO_MD_INFO* records = nullptr;
  int count = 0;
  char chain[DYO_MD_ENC_LIST_SIZE] = {};
  // Never scanned: reading scans first.
  ASSERT_EQ(DYOHWReadAllMDInfo(&records, &count, chain, sizeof chain), 0) << root_.Log();
  ASSERT_EQ(count, 1);
  EXPECT_STREQ(records[0].uuid, kMd2Uuid);
  EXPECT_EQ(records[0].slots[1].disk, 15);
  EXPECT_EQ(records[0].slots[1].lastCorrectDisk, 15);
  EXPECT_STREQ(chain, "ENC-1,ENC-2");

  Roles(DYO_ROLE_PASSIVE, DYO_ROLE_ACTIVE);
  // The middle record is value-initialised and so empty, which makes the passive node leave RAID_1
  // absent.
  std::vector<DYO_MD_INFO> three(3);
  three[0] = three[2] = records[0];
  std::free(records);
  ASSERT_EQ(DYOHWWriteAllMDInfo(three.data(), 3, "ENC-2,ENC-1"), 0);
  EXPECT_EQ(Value("RAID_2", "RAIDUUID"), kMd2Uuid);
  EXPECT_EQ(Value("RAID_1", "RAIDUUID"), "<absent>") << "an empty record is an array that is gone";
  EXPECT_EQ(Value("COMMON", "MDEncList"), "ENC-2,ENC-1");

  // A count of 1 after 3 clears RAID_1 and RAID_2 through the old-length loop and stores
  // RAIDLength 1.
  ASSERT_EQ(DYOHWWriteAllMDInfo(three.data(), 1, "ENC-1,ENC-2"), 0);
  EXPECT_EQ(Value("COMMON", "RAIDLength"), "1");
  EXPECT_EQ(Value("RAID_0", "RAIDUUID"), kMd2Uuid);
  EXPECT_EQ(Value("RAID_2", "RAIDUUID"), "<absent>");

  // A length read back from the file is bounded by what a payload carries.
  Roles(DYO_ROLE_ACTIVE, DYO_ROLE_PASSIVE);
  // A huge stored length must not make reading run past kMaxMDRecords records.
  ASSERT_EQ(
      KLIBCFileSetSectionValue(root_.Path("/tmp/dyo/hw_info").c_str(), "COMMON", "RAIDLength", "2147483647"),
      1);
  ASSERT_EQ(DYOHWReadAllMDInfo(&records, &count, chain, sizeof chain), 0);
  std::free(records);
  EXPECT_EQ(count, kMaxMDRecords);

  // A negative count, or null records with a positive count, is refused before the lock is taken.
  EXPECT_EQ(DYOHWWriteAllMDInfo(three.data(), -1, ""), -1);
  EXPECT_EQ(DYOHWWriteAllMDInfo(nullptr, 1, ""), -1);
}

// The chain of the bitmaps follows this board's chain, except that a chain
// that only lost enclosures at its end keeps the longer record.
TEST_F(MDScan, TheRecordedChainIsNotShortenedByLostEnclosures) {
  ASSERT_GE(DYOHWScanAllMDInfo(), 0);
  // Detaching ENC-2 shortens the chain without changing its first entry, so MDEncList keeps both
  // enclosures, while md2, whose members sit on ENC-2, crashes and keeps its healthy membership.
  Change([](chassis::State& s) { s.Find(kEnc2)->attached[0] = false; });
  ASSERT_GE(DYOHWScanAllMDInfo(), 0) << root_.Log();
  EXPECT_EQ(Value("COMMON", "MDEncList"), "ENC-1,ENC-2");
  EXPECT_EQ(Value("RAID_0", "RAIDLastCorrectDiskList"), Map({0, 15})) << "md2 crashed, its members kept";
  // Swapping the chain positions makes the chain differ, so it is stored again and md2's bitmap 15
  // moves to the first position.
  Change([](chassis::State& s) {
    s.Find(kEnc2)->attached[0] = true;
    s.Find(testing::kEnc1)->chain_pos[0] = 1;
    s.Find(kEnc2)->chain_pos[0] = 0;
  });
  ASSERT_GE(DYOHWScanAllMDInfo(), 0);
  EXPECT_EQ(Value("COMMON", "MDEncList"), "ENC-2,ENC-1");
  EXPECT_EQ(Value("RAID_0", "RAIDDiskList"), Map({15})) << "members by their new position";
}

// At start-up the active node records its arrays, spaces and chain; any
// other node only its chain.
TEST_F(MDScan, StartUpInventoryByRole) {
  ASSERT_EQ(DYOHWInitialMDInfoAndEncList(), 0) << root_.Log();
  EXPECT_EQ(Value("RAID_0", "RAIDUUID"), kMd2Uuid);
  EXPECT_EQ(Value("COMMON", "AllSpaceRAID"), kMd2Uuid);
  EXPECT_EQ(Value("LOCAL_HOST", "EncList"), "ENC-1,ENC-2");
  EXPECT_EQ(Value("LOCAL_HOST", "UsedDisk"), "4");
  EXPECT_EQ(Value("FAN_POWER_LOCAL", "EncCount"), "2");

  // After a fresh file and a passive role on board 1, only the chain is recorded, so RAIDLength
  // and AllSpaceRAID keep their initial -1.
  ASSERT_EQ(DYOHWInitialHWInfo(), 0);  // a fresh file
  Roles(DYO_ROLE_PASSIVE, DYO_ROLE_ACTIVE);
  Board(1);
  ASSERT_EQ(DYOHWInitialMDInfoAndEncList(), 0) << root_.Log();
  EXPECT_EQ(Value("COMMON", "RAIDLength"), "-1");
  EXPECT_EQ(Value("COMMON", "AllSpaceRAID"), "-1");
  EXPECT_EQ(Value("LOCAL_HOST", "HostType"), std::to_string(DYO_HOST_TYPE_LOCATION_2));
}

class SpaceScan : public testing::ChassisInventory {
 protected:
  // A scan whose counts differ from the previous scan creates this file. RecheckAsked removes it,
  // so each check sees only the scans since the last one.
  static constexpr char kNeedUpdate[] = "/tmp/dyo/.dyo.healthy.status.need.update";
  int Scan(std::string* text) {
    // The zeroed buffer leaves the text empty if the scan writes nothing.
    char buf[DYO_SPACE_RAID_SIZE] = {};
    const int rc = DYOHWScanAllSpaceRAID(buf, sizeof buf);
    *text = buf;
    return rc;
  }
  bool RecheckAsked() {
    const bool asked = root_.Exists(kNeedUpdate);
    std::remove(root_.Path(kNeedUpdate).c_str());
    return asked;
  }
};

TEST_F(SpaceScan, ListsEveryArrayOfTheSpacesOnceInOrder) {
  Change([](chassis::State& s) {
    chassis::Array md3("md3", "11111111:11111111:11111111:11111111", "p4");
    md3.disks = {"sase", "sasf"};
    md3.assembled_by = 0;
    s.arrays.push_back(md3);
    // cache1 lists md3 before md2, and the expected list keeps that order, with md2 appearing
    // once.
    s.spaces.push_back({"cache1", chassis::kSpaceFlashCache, {"md3", "md2"}, {}});
  });
  std::string text;
  EXPECT_EQ(Scan(&text), 0) << root_.Log();
  const std::string want = std::string("11111111:11111111:11111111:11111111,") + kMd2Uuid;
  EXPECT_EQ(text, want);
  EXPECT_EQ(Value("COMMON", "AllSpaceRAID"), want);
  EXPECT_EQ(Value("COMMON", "CrashedSpaces"), "0");
  char back[DYO_SPACE_RAID_SIZE] = {};
  ASSERT_EQ(DYOHWReadAllSpaceRAID(back, sizeof back), 0);
  EXPECT_EQ(back, want);
}

TEST_F(SpaceScan, CountsCrashedAndDegradedSpacesAndCachesAndRechecksOnlyOnAChange) {
  Change([](chassis::State& s) { s.spaces.push_back({"cache1", chassis::kSpaceFlashCache, {"md2"}, {}}); });
  std::string text;
  // The first scan's request is cleared so that the identical second scan can show that no request
  // is made.
  ASSERT_EQ(Scan(&text), 0);
  RecheckAsked();
  EXPECT_EQ(Scan(&text), 0);
  EXPECT_FALSE(RecheckAsked()) << "the same counts as the previous scan";

  Change([](chassis::State& s) { s.FindDisk("sasg")->holder = 1; });
  // Losing sasg degrades md2, which counts one degraded space and one degraded cache and asks for
  // a recheck.
  EXPECT_EQ(Scan(&text), 0);
  EXPECT_EQ(Value("COMMON", "DegradedSpaces"), "1");
  EXPECT_EQ(Value("COMMON", "DegradedFCache"), "1");
  EXPECT_TRUE(RecheckAsked());

  Change([](chassis::State& s) { s.FindDisk("sash")->holder = 1; });
  // Losing sash crashes md2. The result of 2 counts a crashed volume and a crashed cache, and
  // repeating the scan with the same counts asks for nothing.
  EXPECT_EQ(Scan(&text), 2) << "a crashed volume and a crashed cache";
  EXPECT_EQ(Value("COMMON", "CrashedSpaces"), "1");
  EXPECT_EQ(Value("COMMON", "CrashedFCache"), "1");
  EXPECT_TRUE(RecheckAsked());
  EXPECT_EQ(Scan(&text), 2);
  EXPECT_FALSE(RecheckAsked());
}

TEST_F(SpaceScan, TheListIsUnreadableUntilItWasWritten) {
  char buf[DYO_SPACE_RAID_SIZE] = {};
  EXPECT_EQ(DYOHWReadAllSpaceRAID(buf, sizeof buf), -1);
  EXPECT_TRUE(Logged("Get empty space raid (not initialized)"));
  // Writing an empty list makes it readable as empty, unlike a list that was never written.
  ASSERT_EQ(DYOHWWriteAllSpaceRAID(""), 0);
  EXPECT_EQ(DYOHWReadAllSpaceRAID(buf, sizeof buf), 0) << "no space is an empty list";
  EXPECT_STREQ(buf, "");
  ASSERT_EQ(DYOHWWriteAllSpaceRAID("a,b"), 0);
  // A 3-byte buffer cannot hold "a,b" plus its terminator.
  EXPECT_EQ(DYOHWReadAllSpaceRAID(buf, 3), -1) << "does not fit";
  EXPECT_EQ(DYOHWReadAllSpaceRAID(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "a,b");
  // Pointing the chassis directory at a missing path makes the space scan fail with -1.
  setenv("DYO_CHASSIS_DIR", root_.Path("/missing").c_str(), 1);
  EXPECT_EQ(DYOHWScanAllSpaceRAID(buf, sizeof buf), -1);
}

}  // namespace
}  // namespace dyo::hw
