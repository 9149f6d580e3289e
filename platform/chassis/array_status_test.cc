// The array rules per board: the members a board runs an array with, its
// status (normal, degraded, crashed) and whether it lost its members by path
// only.
#include "platform/chassis/array_status.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/testing/two_enclosure_chassis.h"

namespace dyo::chassis {
namespace {

using dyo::testing::kDataEnc;
using dyo::testing::kSystemEnc;

// Two enclosures of four disks each, every disk held by board 0; md0 over
// every disk (a mirror) and md2 over the second enclosure's "p3" partitions,
// losing at most one member; both run by board 0.
State TwoEnclosures() {
  State s;
  dyo::testing::AddTwoEnclosures(s);
  s.FindArray("md0")->disks.clear();  // every disk
  return s;
}

void Pull(State& s, const char* disk) { s.FindDisk(disk)->present = false; }

TEST(ArrayStatus, StatusAndLostPathPerBoard) {
  struct Case {
    const char* what;
    std::function<void(State&)> fault;
    int board;
    int md2_status;
    int md2_members;
    bool lost_path_only;
  };
  const std::vector<Case> cases = {
      {"healthy", [](State&) {}, 0, kArrayNormal, 4, true},
      {"one member pulled", [](State& s) { Pull(s, "sasf"); }, 0, kArrayDegraded, 3, false},
      {"two members pulled",
       [](State& s) {
         Pull(s, "sasf");
         Pull(s, "sasg");
       },
       0, kArrayCrashed, 2, false},
      {"data enclosure unplugged from board 0", [](State& s) { s.Find(kDataEnc)->attached[0] = false; }, 0,
       kArrayCrashed, 0, true},
      {"one member preempted by board 1",
       [](State& s) {
         Disk* d = s.FindDisk("sash");
         d->registered[0] = false;
         d->registered[1] = true;
         d->holder = 1;
       },
       0, kArrayDegraded, 3, true},
      {"unplugged and one pulled: a member is gone for good",
       [](State& s) {
         s.Find(kDataEnc)->attached[0] = false;
         Pull(s, "sase");
       },
       0, kArrayCrashed, 0, false},
      {"board 1 does not run it", [](State&) {}, 1, 0, 0, true},
  };
  for (const Case& c : cases) {
    State s = TwoEnclosures();
    c.fault(s);
    const Array& md2 = *s.FindArray("md2");
    EXPECT_EQ(StatusOn(s, md2, c.board), c.md2_status) << c.what;
    EXPECT_EQ(RunningMembers(s, "md2", c.board).size(), static_cast<size_t>(c.md2_members)) << c.what;
    if (c.md2_status != kArrayNormal && c.md2_status != 0) {
      EXPECT_EQ(LostPathOnly(s, md2, c.board), c.lost_path_only) << c.what;
    }
  }
}

TEST(ArrayStatus, RunningMembersNameThePartitionsOfTheArraysOwnDisks) {
  const State s = TwoEnclosures();
  EXPECT_EQ(RunningMembers(s, "md2", 0), (std::vector<std::string>{"sasep3", "sasfp3", "sasgp3", "sashp3"}));
  EXPECT_EQ(RunningMembers(s, "md0", 0).size(), 8u) << "md0 spans every disk";
  EXPECT_TRUE(RunningMembers(s, "md9", 0).empty());
  EXPECT_TRUE(IsMemberDisk(s, *s.FindArray("md2"), "sase"));
  EXPECT_FALSE(IsMemberDisk(s, *s.FindArray("md2"), "sasa"));
  EXPECT_TRUE(IsMemberDisk(s, *s.FindArray("md0"), "sasa"));
  EXPECT_FALSE(IsMemberDisk(s, *s.FindArray("md0"), "sasz"));
}

// A mirror runs on while one member is left and crashes with none.
TEST(ArrayStatus, MirrorRunsOnItsLastMember) {
  State s = TwoEnclosures();
  const Array& md0 = *s.FindArray("md0");
  EXPECT_EQ(ToleranceOf(s, md0), 7);
  for (const char* d : {"sasa", "sasb", "sasc", "sasd", "sase", "sasf", "sasg"}) Pull(s, d);
  EXPECT_EQ(StatusOn(s, md0, 0), kArrayDegraded);
  Pull(s, "sash");
  EXPECT_EQ(StatusOn(s, md0, 0), kArrayCrashed);
}

}  // namespace
}  // namespace dyo::chassis
