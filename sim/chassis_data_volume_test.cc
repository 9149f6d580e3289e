// The chassis tool's data disks, arrays and spaces, and the enclosure part
// faults: what the chassis holds afterwards, each board's device stand-ins,
// and what `disks` and `enclosures` print of each board's view.
#include "sim/chassis_data_volume.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/chassis/array_status.h"
#include "platform/chassis/chassis_state.h"
#include "platform/testing/temp_root.h"
#include "sim/chassis_hardware.h"
#include "sim/chassis_status.h"
#include "sim/chassis_storage.h"

namespace dyo::sim::chassis {
namespace {

namespace fs = std::filesystem;
using dyo::chassis::Chassis;

// Each test starts from the state that CreateHardware and CreateStorage build in a fresh temporary
// root: one enclosure whose first four slots hold sasa to sasd, as the enclosure listing below
// shows.
class ChassisDataVolume : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = root_.dir() + "/chassis";
    node_ = root_.dir() + "/node";
    std::string error;
    ASSERT_TRUE(CreateHardware(dir_, &error)) << error;
    ASSERT_TRUE(CreateStorage(dir_, &error)) << error;
  }
  // Falls back to an empty State when the chassis cannot be read, so later lookups return null.
  dyo::chassis::State State() { return Chassis(dir_).Read().value_or(dyo::chassis::State{}); }
  // The line of `disks` that starts with `head`.
  std::string Line(const std::vector<std::string>& lines, const std::string& head) {
    for (const auto& l : lines)
      if (l.rfind(head, 0) == 0) return l;
    return "";
  }
  // The change always commits, because the wrapped lambda returns true.
  void Change(const std::function<void(dyo::chassis::State&)>& change) {
    ASSERT_TRUE(Chassis(dir_).Update([&](dyo::chassis::State& s) {
      change(s);
      return true;
    }));
  }
  // Board `board` holds every disk and runs every array it may.
  void HoldAndRun(int board) {
    Change([&](dyo::chassis::State& s) {
      for (auto& d : s.disks) {
        d.registered[board] = true;
        d.holder = board;
      }
      for (auto& a : s.arrays) a.assembled_by = board;
    });
  }

  dyo::testing::TempRoot root_;
  std::string dir_, node_;
};

TEST_F(ChassisDataVolume, DataVolumeIsASecondEnclosureWithMd2AndVolume1Once) {
  std::string error;
  ASSERT_TRUE(AddDataVolume(dir_, &error)) << error;
  // The state after the first call, compared in full with the state after the second call.
  const auto first = State();
  ASSERT_EQ(first.enclosures.size(), 2u);
  const auto* md2 = first.FindArray("md2");
  ASSERT_TRUE(md2);
  // The four system disks already take sasa to sasd, so the data disks get the next free names.
  EXPECT_EQ(md2->disks, (std::vector<std::string>{"sase", "sasf", "sasg", "sash"}));
  EXPECT_EQ(md2->member, "p3");
  EXPECT_EQ(md2->tolerance, 1);
  for (int i = 0; i < 4; ++i) {
    const auto* d = first.FindDisk(md2->disks[i]);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->enclosure, first.enclosures[1].unique_id);
    // The new enclosure starts empty, so disk i lands in slot i + 1.
    EXPECT_EQ(d->slot, i + 1);
  }
  EXPECT_TRUE(first.FindArray("md0")->disks.empty()) << "md0 spans every disk";
  ASSERT_TRUE(first.FindSpace("volume1"));
  EXPECT_EQ(first.FindSpace("volume1")->arrays, std::vector<std::string>{"md2"});
  // MakeArrayRoots ran once the change was stored.
  EXPECT_TRUE(fs::is_directory(Chassis(dir_).ArrayRoot("md2")));

  ASSERT_TRUE(AddDataVolume(dir_, &error)) << error;
  // The second call still returns true because md2 exists, and the formatted state must be exactly
  // the same string.
  EXPECT_EQ(dyo::chassis::Format(State()), dyo::chassis::Format(first)) << "a second call changes nothing";
}

TEST_F(ChassisDataVolume, EachBoardGetsThePartitionsOfTheDisksItSees) {
  std::string error;
  ASSERT_TRUE(AddDataVolume(dir_, &error)) << error;
  // Enclosure 2, the data enclosure, is unplugged from board B (index 1) only.
  ASSERT_TRUE(SetEnclosurePlugged(dir_, "2", 1, false, &error)) << error;
  const std::string node_b = root_.dir() + "/node-b";
  ASSERT_TRUE(SyncDiskDevices(dir_, node_, 0));
  ASSERT_TRUE(SyncDiskDevices(dir_, node_b, 1));
  // Board A sees both the data disk's p3 and the system disk's p1.
  EXPECT_TRUE(fs::exists(node_ + "/dev/sasep3"));
  EXPECT_TRUE(fs::exists(node_ + "/dev/sasap1"));
  EXPECT_FALSE(fs::exists(node_ + "/dev/sasap3")) << "no data array on a system disk";
  // Board B keeps the system disks of enclosure 1 but gets no device of the unplugged enclosure.
  EXPECT_FALSE(fs::exists(node_b + "/dev/sasep3"));
  EXPECT_TRUE(fs::exists(node_b + "/dev/sasap1"));
  // A pulled disk loses its partition devices on the next sync.
  ASSERT_TRUE(SetDiskPresent(dir_, "sasf", false, &error));
  ASSERT_TRUE(SyncDiskDevices(dir_, node_, 0));
  EXPECT_FALSE(fs::exists(node_ + "/dev/sasfp3"));
}

// What `disks` prints of each board's view after each fault of the data
// volume run by board A.
TEST_F(ChassisDataVolume, DisksShowEachBoardsArrayAndSpaceState) {
  std::string error;
  ASSERT_TRUE(AddDataVolume(dir_, &error)) << error;
  HoldAndRun(0);
  struct Step {
    const char* what;
    std::function<void()> fault;
    const char *md2, *volume1;
  };
  // The faults build on one another, so a step first undoes what the step before did where it
  // would get in the way: step three reinserts sash, and step four plugs the enclosure back in. B
  // reads - throughout because HoldAndRun(0) gave board A every array.
  const Step steps[] = {
      {"healthy", [] {}, "A=normal(4/4) B=-", "A=normal B=-"},
      {"one member pulled", [&] { ASSERT_TRUE(SetDiskPresent(dir_, "sash", false, &error)); },
       "A=degraded(3/4) B=-", "A=degraded B=-"},
      {"the data enclosure unplugged from A",
       [&] {
         ASSERT_TRUE(SetDiskPresent(dir_, "sash", true, &error));
         ASSERT_TRUE(SetEnclosurePlugged(dir_, "2", 0, false, &error));
       },
       "A=crashed(0/4) B=-", "A=crashed-lost-path B=-"},
      {"two members pulled",
       [&] {
         ASSERT_TRUE(SetEnclosurePlugged(dir_, "2", 0, true, &error));
         // With tolerance 1, losing two of the four members crashes md2 even though the other two
         // remain.
         ASSERT_TRUE(SetDiskPresent(dir_, "sasg", false, &error));
         ASSERT_TRUE(SetDiskPresent(dir_, "sash", false, &error));
       },
       "A=crashed(2/4) B=-", "A=crashed B=-"},
  };
  for (const Step& step : steps) {
    step.fault();
    const auto lines = StorageLines(dir_);
    const std::string md2 = Line(lines, "array md2 ");
    const std::string volume1 = Line(lines, "space volume1 ");
    // Each expectation matches a fragment of the line, so fields a step does not name are not
    // checked.
    EXPECT_NE(md2.find(std::string("disks=sase,sasf,sasg,sash tolerance=1 ") + step.md2), std::string::npos)
        << step.what << ": " << md2;
    EXPECT_NE(volume1.find(std::string("type=volume arrays=md2 ") + step.volume1), std::string::npos)
        << step.what << ": " << volume1;
  }
  EXPECT_NE(Line(StorageLines(dir_), "disk sasf ").find("enclosure=2 slot=2"), std::string::npos);
  // After the last step sasg and sash are still pulled, so md0 over the eight disks has six left;
  // its tolerance of 7 is eight disks less one.
  EXPECT_NE(Line(StorageLines(dir_), "array md0 ").find("tolerance=7 A=degraded(6/8)"), std::string::npos);
}

TEST_F(ChassisDataVolume, DisksArraysAndSpacesAddedOneByOne) {
  std::string error, name;
  int number = 0;
  // The new enclosure is number 2, which AddDisk takes as its enclosure reference below.
  ASSERT_TRUE(AddEnclosure(dir_, &number, &error)) << error;
  std::vector<std::string> disks;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(AddDisk(dir_, "2", &name, &error)) << error;
    disks.push_back(name);
  }
  EXPECT_EQ(disks, (std::vector<std::string>{"sase", "sasf", "sasg"}));
  EXPECT_EQ(State().FindDisk("sasg")->slot, 3);
  // md3 takes two of the three new disks, leaving sasg free for the refusals.
  ASSERT_TRUE(CreateDataArray(dir_, "md3", 0, {"sase", "sasf"}, &error)) << error;
  ASSERT_TRUE(CreateSpace(dir_, "cache1", dyo::chassis::kSpaceFlashCache, {"md3"}, &error)) << error;
  EXPECT_EQ(State().FindSpace("cache1")->type, dyo::chassis::kSpaceFlashCache);

  struct Refused {
    const char* what;
    std::function<bool()> call;
  };
  // Each call must fail and set an error; the calls run only after the snapshot below is taken.
  const Refused refused[] = {
      {"no such enclosure", [&] { return AddDisk(dir_, "9", &name, &error); }},
      {"a system array name", [&] { return CreateDataArray(dir_, "md1", 0, {"sasg"}, &error); }},
      {"not an array name", [&] { return CreateDataArray(dir_, "md02", 0, {"sasg"}, &error); }},
      {"an array that exists", [&] { return CreateDataArray(dir_, "md3", 0, {"sasg"}, &error); }},
      {"a disk in another data array",
       [&] {
         // sase is already a member of md3, even though sasg is free.
         return CreateDataArray(dir_, "md4", 0, {"sase", "sasg"}, &error);
       }},
      {"an unknown disk", [&] { return CreateDataArray(dir_, "md4", 0, {"sasz"}, &error); }},
      {"a disk given twice",
       [&] {
         // The duplicate is caught by the seen set in AddArrayTo.
         return CreateDataArray(dir_, "md4", 0, {"sasg", "sasg"}, &error);
       }},
      {"losing every member", [&] { return CreateDataArray(dir_, "md4", 1, {"sasg"}, &error); }},
      {"a negative tolerance", [&] { return CreateDataArray(dir_, "md4", -1, {"sasg"}, &error); }},
      {"a space on no array", [&] { return CreateSpace(dir_, "v2", 1, {}, &error); }},
      {"a space on md0", [&] { return CreateSpace(dir_, "v2", 1, {"md0"}, &error); }},
      {"a space of another type", [&] { return CreateSpace(dir_, "v2", 2, {"md3"}, &error); }},
      {"a space that exists", [&] { return CreateSpace(dir_, "cache1", 1, {"md3"}, &error); }},
      {"a space name with a space", [&] { return CreateSpace(dir_, "v 2", 1, {"md3"}, &error); }},
  };
  // The snapshot is taken before any refusal, so the comparison at the end covers all of them.
  const std::string before = dyo::chassis::Format(State());
  for (const Refused& r : refused) {
    error.clear();
    EXPECT_FALSE(r.call()) << r.what;
    EXPECT_FALSE(error.empty()) << r.what;
  }
  EXPECT_EQ(dyo::chassis::Format(State()), before) << "refusals change nothing";
}

TEST_F(ChassisDataVolume, AFullEnclosureTakesNoMoreDisks) {
  std::string error, name;
  // Shrinks enclosure 1 to five slots, so one slot stays free after sasa to sasd.
  Change([](dyo::chassis::State& s) { s.enclosures[0].slots = 5; });
  ASSERT_TRUE(AddDisk(dir_, "1", &name, &error)) << error;
  // The added disk takes the last free slot, 5.
  EXPECT_EQ(State().FindDisk(name)->slot, 5);
  EXPECT_FALSE(AddDisk(dir_, "1", &name, &error));
  EXPECT_NE(error.find("no free slot"), std::string::npos) << error;
}

// Fan and power failures seen by one board or by both, as `enclosures`
// prints them; a heal of one board leaves the other's view.
TEST_F(ChassisDataVolume, PartFaultsPerBoard) {
  std::string error;
  // The second line of Enclosures is the slot and part line of enclosure 1.
  auto parts = [&] {
    const auto lines = Enclosures(dir_);
    return lines.size() >= 2 ? lines[1] : std::string();
  };
  EXPECT_NE(parts().find("temperature=30 fans=ok,ok power=ok,ok"), std::string::npos) << parts();
  EXPECT_NE(parts().find("slots=sasa,sasb,sasc,sasd,-,"), std::string::npos) << parts();
  // Fan 2 fails for board B (index 1) only.
  ASSERT_TRUE(SetPartFailed(dir_, "1", PartKind::kFan, 2, 1, true, &error)) << error;
  // Board -1 fails power supply 1 for both boards, which prints as a bare failed.
  ASSERT_TRUE(SetPartFailed(dir_, "1", PartKind::kPower, 1, -1, true, &error)) << error;
  ASSERT_TRUE(SetTemperature(dir_, "1", 55, &error)) << error;
  EXPECT_NE(parts().find("temperature=55 fans=ok,failed(B) power=failed,ok"), std::string::npos) << parts();
  // Healing board A's view leaves only B's bit set, so the part prints failed(B).
  ASSERT_TRUE(SetPartFailed(dir_, "1", PartKind::kPower, 1, 0, false, &error)) << error;
  EXPECT_NE(parts().find("power=failed(B),ok"), std::string::npos) << parts();
  // Board A no longer reads any part as failed, while board B reads both a fan and a power supply
  // as failed.
  EXPECT_EQ(dyo::chassis::FailedParts(State(), 0), std::vector<std::string>{});
  EXPECT_EQ(dyo::chassis::FailedParts(State(), 1), (std::vector<std::string>{"fan", "power"}));
  // Part numbers start at 1 and enclosure 1 has two fans, so 0 and 3 are out of range.
  for (int part : {0, 3}) EXPECT_FALSE(SetPartFailed(dir_, "1", PartKind::kFan, part, -1, true, &error));
  EXPECT_FALSE(SetPartFailed(dir_, "7", PartKind::kFan, 1, -1, true, &error));
  // Board 2 is refused because it is not a board of the chassis.
  EXPECT_FALSE(SetPartFailed(dir_, "1", PartKind::kFan, 1, 2, true, &error));
  EXPECT_FALSE(SetTemperature(dir_, "7", 20, &error));
}

// `status NODE FIELD` and `status --json` give each node's own view.
TEST_F(ChassisDataVolume, StatusGivesEachNodesView) {
  std::string error;
  ASSERT_TRUE(AddDataVolume(dir_, &error)) << error;
  HoldAndRun(0);
  // Unplugging the data enclosure from A removes all four md2 members from A's view, and four of
  // md0's eight disks.
  ASSERT_TRUE(SetEnclosurePlugged(dir_, "2", 0, false, &error)) << error;
  // This fan fault is seen by board B only, so it shows in B's failed_hardware and not in A's.
  ASSERT_TRUE(SetPartFailed(dir_, "1", PartKind::kFan, 1, 1, true, &error)) << error;
  const ChassisStatus st = ReadStatus(dir_);
  ASSERT_EQ(st.nodes.size(), 2u);
  const NodeStatus &a = st.nodes[0], &b = st.nodes[1];
  EXPECT_EQ(NodeField(a, "array:md2"), "crashed(0/4)");
  EXPECT_EQ(NodeField(a, "array:md0"), "degraded(4/8)");
  EXPECT_EQ(NodeField(a, "space:volume1"), "crashed-lost-path");
  EXPECT_EQ(NodeField(a, "failed_hardware"), "");
  // B runs nothing, so its arrays and spaces read -.
  EXPECT_EQ(NodeField(b, "array:md2"), "-");
  EXPECT_EQ(NodeField(b, "space:volume1"), "-");
  EXPECT_EQ(NodeField(b, "failed_hardware"), "fan");
  // An unknown array also reads -.
  EXPECT_EQ(NodeField(a, "array:md9"), "-");
  json_object* root = json_tokener_parse(FormatJson(st).c_str());
  ASSERT_NE(root, nullptr);
  auto at = [](json_object* o, const char* key) {
    json_object* v = nullptr;
    return o != nullptr && json_object_object_get_ex(o, key, &v) ? v : nullptr;
  };
  auto text = [](json_object* o) { return std::string(o != nullptr ? json_object_get_string(o) : "(none)"); };
  json_object* node_a = json_object_array_get_idx(at(root, "nodes"), 0);
  json_object* node_b = json_object_array_get_idx(at(root, "nodes"), 1);
  EXPECT_EQ(text(at(at(node_a, "array_states"), "md2")), "crashed(0/4)");
  EXPECT_EQ(text(at(at(node_a, "space_states"), "volume1")), "crashed-lost-path");
  EXPECT_EQ(text(json_object_array_get_idx(at(node_b, "failed_hardware"), 0)), "fan");
  // The eighth disk, sash, sits in slot 4 of the data enclosure.
  EXPECT_EQ(json_object_get_int(at(json_object_array_get_idx(at(root, "disks"), 7), "slot")), 4);
  // Releases the parsed JSON tree.
  json_object_put(root);
}

}  // namespace
}  // namespace dyo::sim::chassis
