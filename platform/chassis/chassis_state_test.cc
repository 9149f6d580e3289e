// The chassis state: text round trip, damaged files, locked updates, and the
// enclosure seam's view of one board (attachment, heartbeat freshness).
#include "platform/chassis/chassis_state.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "platform/enclosure.h"
#include "platform/testing/temp_root.h"

namespace dyo::chassis {
namespace {

// Each test gets a fresh chassis directory under its own temporary root, and the environment makes
// this process board 0 of it. The enclosure calls read DYO_CHASSIS_DIR and DYO_BOARD_LOCATION on
// every call, so a test can act as the other board just by resetting DYO_BOARD_LOCATION. TearDown
// unsets both variables so they do not reach tests that run without the fixture.
class ChassisFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = root_.dir() + "/chassis";
    setenv("DYO_CHASSIS_DIR", dir_.c_str(), 1);
    setenv("DYO_BOARD_LOCATION", "0", 1);
    ASSERT_TRUE(Chassis(dir_).Create());
  }
  void TearDown() override {
    unsetenv("DYO_CHASSIS_DIR");
    unsetenv("DYO_BOARD_LOCATION");
  }
  void AddEnclosure(uint64_t id, const std::string& eeprom) {
    // This goes through Update, so it is a locked read/modify/write like any writer's. The new
    // enclosure keeps the defaults: attached to both boards and chain_pos -1, so it is added at
    // the end of each board's chain.
    ASSERT_TRUE(Chassis(dir_).Update([&](State& s) {
      Enclosure e;
      e.unique_id = id;
      e.eeprom = eeprom;
      s.enclosures.push_back(e);
      return true;
    }));
  }
  testing::TempRoot root_;
  std::string dir_;
};

// Comparing the Format of the parsed state with the original checks every field at once. The
// checks after it cover the cases most likely to break: an EEPROM line with spaces, one board
// detached, the heartbeat timer, and unknown lines kept inside their enclosure.
TEST(ChassisText, RoundTripKeepsFieldsAndUnknownLines) {
  State s;
  // This looks like a field but is not a known top-level line, so it must come back in
  // State::extra untouched.
  s.extra = {"fan 0 1200"};
  Enclosure e;
  e.unique_id = 0xabc123;
  e.eeprom = "EEPROM with spaces";
  e.eeprom_readable = false;
  e.attached[1] = false;
  e.link_state[0] = 7;
  // refreshed_ms 12345 and timer 4, for board 1 only.
  e.heartbeat[1] = {12345, 4};
  e.extra = {"slot 1 disk-a"};
  s.enclosures.push_back(e);
  auto back = Parse(Format(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(Format(*back), Format(s));
  ASSERT_EQ(back->enclosures.size(), 1u);
  EXPECT_EQ(back->enclosures[0].eeprom, "EEPROM with spaces");
  EXPECT_FALSE(back->enclosures[0].attached[1]);
  EXPECT_EQ(back->enclosures[0].heartbeat[1].timer, 4);
  EXPECT_EQ(back->enclosures[0].extra, std::vector<std::string>{"slot 1 disk-a"});
}

TEST(ChassisText, HeartbeatCutRoundTripsAndIsWrittenOnlyWhileSet) {
  State s;
  // heartbeat_cut is written only while a cut is set, so a file with no cuts formats the same as
  // before the field existed.
  EXPECT_EQ(Format(s).find("heartbeat_cut"), std::string::npos) << "a file without cuts stays as it was";
  s.heartbeat_cut[1] = true;
  const auto back = Parse(Format(s));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->heartbeat_cut[0]);
  EXPECT_TRUE(back->heartbeat_cut[1]);
  EXPECT_TRUE(back->extra.empty()) << "the cut is a field, not an unknown line";
}

TEST(ChassisText, DamagedFilesAreRefused) {
  // Each of these must be refused: an empty text, the wrong header, a non-numeric id, an attached
  // line of the wrong shape, an enclosure block with no end, and heartbeat_cut lines the parser
  // does not accept.
  for (const char* text : {"", "other 1\n", "dyo-chassis 1\nenclosure zz\nend\n",
                           "dyo-chassis 1\nenclosure 1\nattached 1\nend\n", "dyo-chassis 1\nenclosure 1\n",
                           "dyo-chassis 1\nheartbeat_cut 1\n", "dyo-chassis 1\nheartbeat_cut 2 0\n"}) {
    EXPECT_FALSE(Parse(text)) << text;
  }
}

TEST(ChassisText, PartsSlotsDataArraysAndSpacesRoundTrip) {
  State s;
  Enclosure e;
  e.unique_id = 0x20;
  e.slots = 24;
  e.fans = std::vector<Part>(3);
  e.fans[1].failed_by = 2;   // board 1 only
  e.power[0].failed_by = 3;  // both boards
  // A negative temperature must survive the round trip, not be clamped or refused.
  e.temperature = -5;
  s.enclosures.push_back(e);
  Disk d("sase", 0x20);
  d.slot = 7;
  s.disks.push_back(d);
  Array md2("md2", "u:u:u:u", "p3");
  md2.disks = {"sase", "sasf"};
  md2.tolerance = 1;
  s.arrays.push_back(md2);
  // volume1 carries an unknown line that must be kept with the space; cache1 has no arrays at all.
  s.spaces.push_back({"volume1", kSpaceVolume, {"md2"}, {"owner x"}});
  s.spaces.push_back({"cache1", kSpaceFlashCache, {}, {}});
  const auto back = Parse(Format(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(Format(*back), Format(s));
  const Enclosure& be = back->enclosures[0];
  EXPECT_EQ(be.slots, 24);
  ASSERT_EQ(be.fans.size(), 3u);
  EXPECT_TRUE(be.fans[1].FailedFor(1));
  EXPECT_FALSE(be.fans[1].FailedFor(0));
  EXPECT_TRUE(be.power[0].FailedFor(0) && be.power[0].FailedFor(1));
  EXPECT_EQ(be.temperature, -5);
  EXPECT_EQ(back->FindDisk("sase")->slot, 7);
  EXPECT_EQ(back->FindArray("md2")->disks, (std::vector<std::string>{"sase", "sasf"}));
  EXPECT_EQ(back->FindArray("md2")->tolerance, 1);
  ASSERT_TRUE(back->FindSpace("volume1"));
  EXPECT_EQ(back->FindSpace("volume1")->arrays, std::vector<std::string>{"md2"});
  EXPECT_EQ(back->FindSpace("volume1")->extra, std::vector<std::string>{"owner x"});
  EXPECT_EQ(back->FindSpace("cache1")->type, kSpaceFlashCache);
  EXPECT_TRUE(back->FindSpace("cache1")->arrays.empty());
}

// A file an older build wrote (no slots, parts or data-array fields) reads
// with the defaults, and its disks take the free slots in the chassis' order.
TEST(ChassisText, OlderFilesGetDefaultsAndFreeSlots) {
  // sasa and sasc give no slot, and sasb claims slot 1. sasa still ends up in slot 2, not 1, so
  // slots are handed out only after the whole file is read. The free ones then go in disk order:
  // sasa takes 2 and sasc takes 3.
  const auto s = Parse(
      "dyo-chassis 1\n"
      "enclosure 1\neeprom x\nend\n"
      "disk sasa\nin_enclosure 1\nend\n"
      "disk sasb\nin_enclosure 1\nslot 1\nend\n"
      "disk sasc\nin_enclosure 1\nend\n"
      "array md0\nuuid u\nmember p1\nassembled_by -1\nend\n");
  ASSERT_TRUE(s);
  const Enclosure& e = s->enclosures[0];
  EXPECT_EQ(e.slots, kDefaultSlots);
  EXPECT_EQ(e.fans.size(), 2u);
  EXPECT_EQ(e.power.size(), 2u);
  EXPECT_EQ(e.temperature, kDefaultTemperature);
  EXPECT_EQ(s->FindDisk("sasa")->slot, 2);
  EXPECT_EQ(s->FindDisk("sasb")->slot, 1);
  EXPECT_EQ(s->FindDisk("sasc")->slot, 3);
  EXPECT_TRUE(s->FindArray("md0")->disks.empty());
  EXPECT_EQ(s->FindArray("md0")->tolerance, kMirrorTolerance);
  // Format leaves out tolerance and disks while they hold their defaults (kMirrorTolerance and an
  // empty list).
  const std::string again = Format(*s);
  EXPECT_EQ(again.find("tolerance"), std::string::npos) << "md0's block stays as an older build wrote it";
  EXPECT_EQ(again.find("disks"), std::string::npos);
}

TEST(ChassisText, OutOfRangePartsSlotsAndSpacesAreRefused) {
  const std::string enc = "dyo-chassis 1\nenclosure 1\n";
  // Out of range: slots 0 and 65 (outside 1 to kMaxSlots), nine fans (above kMaxFans), failed_by 4
  // (board 2), three power supplies (above kMaxPowerSupplies), a non-numeric temperature, disk
  // slots 0 and 99, and tolerance -2 (below kMirrorTolerance). Also refused: a double space that
  // would give an empty disk name, space type 3, a duplicate space name, and an unterminated space
  // block.
  for (const std::string& text : {
           enc + "slots 0\nend\n",
           enc + "slots 65\nend\n",
           enc + "fans 0 0 0 0 0 0 0 0 0\nend\n",  // nine fans
           enc + "fans 0 4\nend\n",                // no board 2
           enc + "power 0 0 0\nend\n",
           enc + "temperature hot\nend\n",
           std::string("dyo-chassis 1\ndisk sasa\nslot 0\nend\n"),
           std::string("dyo-chassis 1\ndisk sasa\nslot 99\nend\n"),
           std::string("dyo-chassis 1\narray md2\ntolerance -2\nend\n"),
           std::string("dyo-chassis 1\narray md2\ndisks sasa  sasb\nend\n"),
           std::string("dyo-chassis 1\nspace v\ntype 3\nend\n"),
           std::string("dyo-chassis 1\nspace v\nend\nspace v\nend\n"),
           std::string("dyo-chassis 1\nspace v\ntype 1\n"),
       }) {
    EXPECT_FALSE(Parse(text)) << text;
  }
}

// Were the newline written as it stands, "enclosure 2" would start a second record on reading;
// exactly one enclosure must come back.
TEST(ChassisText, NewlineInEepromCannotSplitTheRecord) {
  State s;
  Enclosure e;
  e.unique_id = 1;
  e.eeprom = "a\nenclosure 2";
  s.enclosures.push_back(e);
  auto back = Parse(Format(s));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->enclosures.size(), 1u);
}

// Two threads each make 50 locked updates, each through its own Chassis object. Starting from the
// default link_state of 1, the result must be exactly 1 + 2 × 50 = 101; any lost read/modify/write
// would leave less.
TEST_F(ChassisFixture, ConcurrentUpdatesLoseNothing) {
  AddEnclosure(1, "x");
  auto bump = [&] {
    for (int i = 0; i < 50; ++i)
      ASSERT_TRUE(Chassis(dir_).Update([](State& s) {
        s.enclosures[0].link_state[0]++;
        return true;
      }));
  };
  std::thread a(bump), b(bump);
  a.join();
  b.join();
  EXPECT_EQ(Chassis(dir_).Read()->enclosures[0].link_state[0], 101u);
}

// Enclosure 0x10 is detached from board 0, the board this process acts as. So List must leave it
// out, and EepromStr and HeartbeatSet must fail for it.
TEST_F(ChassisFixture, EnclosureSeamSeesOnlyAttachedEnclosures) {
  AddEnclosure(0x10, "first");
  AddEnclosure(0x20, "second");
  ASSERT_TRUE(Chassis(dir_).Update([](State& s) {
    s.Find(0x10)->attached[0] = false;
    return true;
  }));
  auto list = enclosure::List();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].unique_id, 0x20u);
  std::string eeprom;
  EXPECT_FALSE(enclosure::EepromStr(0x10, &eeprom));
  EXPECT_TRUE(enclosure::EepromStr(0x20, &eeprom));
  EXPECT_EQ(eeprom, "second");
  EXPECT_FALSE(enclosure::HeartbeatSet(0x10));
}

// List needs both variables: first the board location is missing, then the chassis directory does
// not exist.
TEST_F(ChassisFixture, EnumerationFailsWithoutChassisOrBoard) {
  unsetenv("DYO_BOARD_LOCATION");
  EXPECT_FALSE(enclosure::List());
  setenv("DYO_BOARD_LOCATION", "0", 1);
  setenv("DYO_CHASSIS_DIR", (root_.dir() + "/missing").c_str(), 1);
  EXPECT_FALSE(enclosure::List());
}

// HeartbeatGet reports the partner board's heartbeat: 1 while it is fresh, 0 otherwise.
TEST_F(ChassisFixture, PartnerHeartbeatAliveOnlyWithinItsTimer) {
  AddEnclosure(0x10, "e");
  int value = -1;
  ASSERT_TRUE(enclosure::HeartbeatGet(0x10, &value));
  EXPECT_EQ(value, 0);  // never refreshed
  // Board 1 refreshes with a timer long enough for any scheduling delay
  // (1000 s * scale 0.01 = 10 s); board 0 sees it.
  setenv("DYO_BOARD_LOCATION", "1", 1);
  ASSERT_TRUE(enclosure::HeartbeatTimerSet(0x10, 1000));
  ASSERT_TRUE(enclosure::HeartbeatSet(0x10));
  ASSERT_TRUE(enclosure::HeartbeatGet(0x10, &value));
  EXPECT_EQ(value, 0);  // its own heartbeat is not the partner's
  setenv("DYO_BOARD_LOCATION", "0", 1);
  ASSERT_TRUE(enclosure::HeartbeatGet(0x10, &value));
  EXPECT_EQ(value, 1);
  // A refresh with a short timer (1 s * scale 0.01 = 10 ms) runs out.
  setenv("DYO_BOARD_LOCATION", "1", 1);
  ASSERT_TRUE(enclosure::HeartbeatTimerSet(0x10, 1));
  ASSERT_TRUE(enclosure::HeartbeatSet(0x10));
  setenv("DYO_BOARD_LOCATION", "0", 1);
  // The 10 ms timer runs out after some delay, so the test polls rather than sleeps. A timer of 0
  // is refused.
  EXPECT_TRUE(testing::WaitFor([&] { return enclosure::HeartbeatGet(0x10, &value) && value == 0; }));
  EXPECT_FALSE(enclosure::HeartbeatTimerSet(0x10, 0));
}

// A cut heartbeat loses the named board's refreshes only: the partner reads
// it as lost once the timer runs out, the other direction and the disks'
// enclosures stay, and a heal lets the next refresh through.
TEST_F(ChassisFixture, ACutHeartbeatLosesOnlyThatBoardsRefreshes) {
  // The short timer means the cut shows quickly. B's last refresh before the cut stays fresh for
  // up to 50 ms, so the test waits until A reads 0.
  AddEnclosure(0x10, "e");
  auto as_board = [](int board) { setenv("DYO_BOARD_LOCATION", board == 0 ? "0" : "1", 1); };
  // B's heartbeat lasts 50 ms (5 s at scale 0.01), A's 10 s.
  auto refresh = [&](int board) {
    as_board(board);
    return enclosure::HeartbeatTimerSet(0x10, board == 0 ? 1000 : 5) && enclosure::HeartbeatSet(0x10);
  };
  auto reads = [&](int board) {
    as_board(board);
    int value = -1;
    return enclosure::HeartbeatGet(0x10, &value) ? value : -1;
  };
  auto cut = [&](bool on) {
    ASSERT_TRUE(Chassis(dir_).Update([&](State& s) {
      s.heartbeat_cut[1] = on;
      return true;
    }));
  };
  // A refresh and a read are separate calls, so the test polls until one refresh is seen.
  auto b_seen_by_a = [&] { return refresh(1) && reads(0) == 1; };
  ASSERT_TRUE(testing::WaitFor(b_seen_by_a));
  cut(true);
  EXPECT_TRUE(testing::WaitFor([&] { return refresh(1) && reads(0) == 0; })) << "B's refreshes must be lost";
  ASSERT_TRUE(refresh(0));
  EXPECT_EQ(reads(1), 1) << "A's heartbeat still reaches B";
  // Acting as B, List still shows the enclosure: the cut affects only the heartbeat, not
  // attachment.
  as_board(1);
  EXPECT_EQ(enclosure::List().value_or(std::vector<enclosure::Record>{}).size(), 1u) << "B still sees it";
  cut(false);
  // After the heal, B's next refresh must reach A again.
  EXPECT_TRUE(testing::WaitFor(b_seen_by_a));
  as_board(0);
}

// A board cabled differently sees the chain in its own order; the other board
// keeps the chassis order, and the order survives the text form.
TEST_F(ChassisFixture, EachBoardSeesItsOwnChainOrder) {
  // Board 1 is given the chain positions 2, 1 and 0 for 0x10, 0x20 and 0x30, so it sees them in
  // reverse. Board 0 keeps -1 for all three and sees them in the chassis list order.
  AddEnclosure(0x10, "first");
  AddEnclosure(0x20, "second");
  AddEnclosure(0x30, "third");
  ASSERT_TRUE(Chassis(dir_).Update([](State& s) {
    s.Find(0x10)->chain_pos[1] = 2;
    s.Find(0x30)->chain_pos[1] = 0;
    s.Find(0x20)->chain_pos[1] = 1;
    return true;
  }));
  auto ids = [] {
    std::vector<uint64_t> out;
    for (const auto& r : enclosure::List().value_or(std::vector<enclosure::Record>{}))
      out.push_back(r.unique_id);
    return out;
  };
  EXPECT_EQ(ids(), (std::vector<uint64_t>{0x10, 0x20, 0x30}));
  setenv("DYO_BOARD_LOCATION", "1", 1);
  EXPECT_EQ(ids(), (std::vector<uint64_t>{0x30, 0x20, 0x10}));
  const auto state = Chassis(dir_).Read();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->Find(0x10)->chain_pos[1], 2);
  EXPECT_EQ(state->Find(0x10)->chain_pos[0], -1);
  // A negative chain position other than -1 makes the file damaged.
  EXPECT_FALSE(Parse("dyo-chassis 1\nenclosure 1\nchain_pos 0 -7\nend\n"));
}

}  // namespace
}  // namespace dyo::chassis
