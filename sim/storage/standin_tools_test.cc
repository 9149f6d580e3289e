// The stand-ins of mdadm, mount and umount against a storage rig: what they
// do for the board that holds the disks, and what they refuse.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/chassis/chassis_state.h"
#include "platform/exec.h"
#include "platform/testing/temp_root.h"
#include "sim/storage/array_rules.h"
#include "sim/testing/storage_rig.h"

namespace dyo::sim::storage {
namespace {

const std::array<uint8_t, 8> kKey = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80};

struct ToolRun {
  int code = -1;
  std::string output;
};

ToolRun Tool(const std::vector<std::string>& argv) {
  ExecOptions o;
  o.capture_output = true;
  ExecResult r;
  Exec(argv, &r, o);
  return {r.exit_code, r.output};
}

// "mdadm -A --run /dev/ARRAY -u UUID" with the PART partition of every disk.
std::vector<std::string> Assembly(const sim::testing::StorageRig& rig, const std::string& array,
                                  const std::string& uuid, const std::string& part) {
  std::vector<std::string> argv = {"/sbin/mdadm", "-A", "--run", "/dev/" + array, "-u", uuid};
  for (const auto& d : rig.Disks()) argv.push_back("/dev/" + d + part);
  return argv;
}

class StandinTools : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rig_.ok()) << rig_.error(); }

  ToolRun AssembleMd0() { return Tool(Assembly(rig_, "md0", rig_.Uuid("md0"), "p1")); }
  bool IsLink(const std::string& abs) {
    struct stat st {};
    return lstat(root_.Path(abs).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
  }

  dyo::testing::TempRoot root_;
  sim::testing::StorageRig rig_{root_};
};

TEST_F(StandinTools, HolderAssemblesMountsUnmountsAndStops) {
  ASSERT_TRUE(rig_.ReserveAllFor(0, kKey));
  ToolRun r = AssembleMd0();
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(rig_.AssembledBy("md0"), 0);
  EXPECT_EQ(AssembleMd0().code, 0);  // already running here
  root_.MakeDir("/mnt/md0");
  r = Tool({"/bin/mount", "/dev/md0", "/mnt/md0", "-o", "rw"});
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_TRUE(IsLink("/mnt/md0"));
  EXPECT_NE(root_.ReadFile("/mnt/md0/usr/kivo/etc/kivodyo/ha.conf").find("sn1=\"SNB0000002\""),
            std::string::npos);
  EXPECT_NE(root_.ReadFile("/proc/mounts").find(root_.Path("/dev/md0") + " " + root_.Path("/mnt/md0") + " "),
            std::string::npos);
  // Markers written through the mount land on the array.
  root_.WriteFile("/mnt/md0/.marker", "x");
  EXPECT_TRUE(std::filesystem::exists(rig_.ArrayRoot("md0") + "/.marker"));

  r = Tool({"/sbin/mdadm", "-S", "/dev/md0"});
  EXPECT_NE(r.code, 0);  // busy while mounted
  EXPECT_NE(r.output.find("exclusive access"), std::string::npos) << r.output;
  EXPECT_EQ(Tool({"/bin/umount", "/mnt/md0"}).code, 0);
  EXPECT_FALSE(IsLink("/mnt/md0"));
  EXPECT_TRUE(root_.Exists("/mnt/md0"));
  EXPECT_EQ(root_.ReadFile("/proc/mounts"), "");
  EXPECT_NE(Tool({"/bin/umount", "/mnt/md0"}).code, 0);
  EXPECT_EQ(Tool({"/sbin/mdadm", "-S", "/dev/md0"}).code, 0);
  EXPECT_EQ(rig_.AssembledBy("md0"), -1);
  EXPECT_NE(Tool({"/sbin/mdadm", "-S", "/dev/md0"}).code, 0);
}

using Rig = sim::testing::StorageRig;

TEST(StandinToolsRefuse, Assembly) {
  struct Case {
    const char* what;
    std::function<void(Rig&)> arrange;
    std::function<std::vector<std::string>(Rig&)> argv;
  };
  auto plain = [](Rig& rig) { return Assembly(rig, "md0", rig.Uuid("md0"), "p1"); };
  auto take = [](Rig& rig) { ASSERT_TRUE(rig.ReserveAllFor(0, kKey)); };
  const Case cases[] = {
      {"no reservation", [](Rig&) {}, plain},
      {"the other board holds", [](Rig& rig) { ASSERT_TRUE(rig.ReserveAllForOther(kKey)); }, plain},
      {"preempted by the other board",
       [](Rig& rig) {
         ASSERT_TRUE(rig.ReserveAllFor(0, kKey));
         ASSERT_TRUE(rig.ReserveAllForOther(kKey));
       },
       plain},
      {"running on the other board, which still holds a disk",
       [](Rig& rig) {
         ASSERT_TRUE(rig.ReserveAllForOther(kKey));
         ASSERT_TRUE(rig.AssembleForOther());
         ASSERT_TRUE(rig.ReserveAllFor(0, kKey));
         ASSERT_TRUE(dyo::chassis::Chassis(rig.chassis_dir()).Update([](dyo::chassis::State& s) {
           s.FindDisk("sasd")->registered[1] = true;
           s.FindDisk("sasd")->key[1] = kKey;
           s.FindDisk("sasd")->holder = 1;
           return true;
         }));
       },
       plain},
      {"enclosure detached from this board",
       [](Rig& rig) {
         ASSERT_TRUE(rig.ReserveAllFor(0, kKey));
         ASSERT_TRUE(rig.SetEnclosureAttached(0, false));
       },
       plain},
      {"wrong uuid", take, [](Rig& rig) { return Assembly(rig, "md0", rig.Uuid("md1"), "p1"); }},
      {"partitions of the other array", take,
       [](Rig& rig) { return Assembly(rig, "md0", rig.Uuid("md0"), "p2"); }},
      {"a member left out", take,
       [](Rig& rig) {
         auto argv = Assembly(rig, "md0", rig.Uuid("md0"), "p1");
         argv.pop_back();
         return argv;
       }},
      {"a member without its device", take,
       [](Rig& rig) {
         std::filesystem::remove(std::string(getenv("DYO_ROOT")) + "/dev/sasbp1");
         return Assembly(rig, "md0", rig.Uuid("md0"), "p1");
       }},
      {"no uuid", take,
       [](Rig&) {
         return std::vector<std::string>{"/sbin/mdadm", "-A", "/dev/md0"};
       }},
      {"unknown option", take,
       [](Rig& rig) {
         auto argv = Assembly(rig, "md0", rig.Uuid("md0"), "p1");
         argv.push_back("--force");
         return argv;
       }},
      {"not an array device", take, [](Rig& rig) { return Assembly(rig, "sasa", rig.Uuid("md0"), "p1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dyo::testing::TempRoot root;
    Rig rig(root);
    ASSERT_TRUE(rig.ok()) << rig.error();
    c.arrange(rig);
    const int before = rig.AssembledBy("md0");
    const ToolRun r = Tool(c.argv(rig));
    EXPECT_NE(r.code, 0);
    EXPECT_NE(r.output.find("mdadm: "), std::string::npos) << r.output;
    EXPECT_EQ(rig.AssembledBy("md0"), before);
  }
}

// A board that preempted every disk takes over an array the other board
// still ran: that board can no longer write the disks, so its assembly is
// stale, and it can neither mount nor stop the array any more.
TEST_F(StandinTools, PreemptingBoardTakesOverAStaleAssembly) {
  ASSERT_TRUE(rig_.ReserveAllForOther(kKey));
  ASSERT_TRUE(rig_.AssembleForOther());
  EXPECT_NE(AssembleMd0().code, 0);
  ASSERT_TRUE(rig_.ReserveAllFor(0, kKey));
  const ToolRun r = AssembleMd0();
  ASSERT_EQ(r.code, 0) << r.output;
  EXPECT_EQ(rig_.AssembledBy("md0"), 0);
  EXPECT_FALSE(rig_.AssembleForOther());
}

// The members a board runs md0 with: every held disk while it runs the
// array; a disk the other board preempts, or one the board no longer
// reaches, fails out of it at once.
TEST_F(StandinTools, RunningMembersFollowReservationsAndPaths) {
  const dyo::chassis::Chassis chassis(rig_.chassis_dir());
  const auto members = [&](int board) {
    const auto state = chassis.Read();
    return state ? RunningMembers(*state, "md0", board) : std::vector<std::string>{"unreadable"};
  };
  ASSERT_TRUE(rig_.ReserveAllFor(0, kKey));
  EXPECT_TRUE(members(0).empty());  // held but not assembled
  ASSERT_EQ(AssembleMd0().code, 0);
  std::vector<std::string> all;
  for (const auto& d : rig_.Disks()) all.push_back(d + "p1");
  EXPECT_EQ(members(0), all);
  EXPECT_TRUE(members(1).empty());
  ASSERT_TRUE(chassis.Update([](dyo::chassis::State& s) {
    s.disks.front().holder = 1;  // preempted by the other board
    s.disks.front().registered[0] = false;
    return true;
  }));
  all.erase(all.begin());
  EXPECT_EQ(members(0), all);
  ASSERT_TRUE(chassis.Update([](dyo::chassis::State& s) {
    for (auto& e : s.enclosures) e.attached[0] = false;  // the board's SAS path is cut
    return true;
  }));
  EXPECT_TRUE(members(0).empty());
}

TEST_F(StandinTools, AutoDetectStartsOnlyWhatThisBoardHolds) {
  ToolRun r = Tool({"/sbin/mdadm", "--auto-detect"});
  EXPECT_EQ(r.code, 0) << r.output;  // nothing held: nothing started
  EXPECT_EQ(rig_.AssembledBy("md0"), -1);
  ASSERT_TRUE(rig_.ReserveAllFor(0, kKey));
  ASSERT_TRUE(dyo::chassis::Chassis(rig_.chassis_dir()).Update([](dyo::chassis::State& s) {
    s.FindArray("md1")->assembled_by = 1;  // the other board runs md1 and still holds sasd
    s.FindDisk("sasd")->registered[1] = true;
    s.FindDisk("sasd")->key[1] = kKey;
    s.FindDisk("sasd")->holder = 1;
    return true;
  }));
  EXPECT_EQ(Tool({"/sbin/mdadm", "--auto-detect"}).code, 0);
  EXPECT_EQ(rig_.AssembledBy("md0"), -1);  // sasd is not this board's
  EXPECT_EQ(rig_.AssembledBy("md1"), 1);
  ASSERT_TRUE(rig_.ReserveAllFor(0, kKey));
  EXPECT_EQ(Tool({"/sbin/mdadm", "--auto-detect"}).code, 0);
  EXPECT_EQ(rig_.AssembledBy("md0"), 0);
  EXPECT_EQ(rig_.AssembledBy("md1"), 0);
}

TEST_F(StandinTools, PulledDiskStartsDegradedOnlyWithRun) {
  ASSERT_TRUE(rig_.ReserveAllFor(0, kKey));
  ASSERT_TRUE(rig_.SetDiskPresent("sasd", false));
  std::vector<std::string> argv = {"/sbin/mdadm", "-A", "/dev/md0", "-u", rig_.Uuid("md0")};
  for (const char* d : {"sasa", "sasb", "sasc"}) argv.push_back(std::string("/dev/") + d + "p1");
  EXPECT_NE(Tool(argv).code, 0);
  argv.insert(argv.begin() + 2, "--run");
  EXPECT_EQ(Tool(argv).code, 0);
  EXPECT_EQ(rig_.AssembledBy("md0"), 0);
}

// A data array starts degraded with missing members (pulled, or out of
// this board's reach) only with --run and while it may lose them; a
// partition of a disk outside it carries no superblock of it.
TEST(StandinToolsDataArray, AssemblyByTolerance) {
  struct Case {
    const char* what;
    std::vector<const char*> pulled;
    std::vector<const char*> given;  // disks whose "p3" is given
    bool run;
    bool starts;
  };
  const Case cases[] = {
      {"every member", {}, {"sase", "sasf", "sasg", "sash"}, false, true},
      {"one pulled, --run", {"sash"}, {"sase", "sasf", "sasg"}, true, true},
      {"one pulled, no --run", {"sash"}, {"sase", "sasf", "sasg"}, false, false},
      {"two pulled", {"sasg", "sash"}, {"sase", "sasf"}, true, false},
      {"a present member left out", {}, {"sase", "sasf", "sasg"}, true, false},
      {"a system disk's partition", {}, {"sasa", "sase", "sasf", "sasg", "sash"}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dyo::testing::TempRoot root;
    Rig rig(root, {.data_disks = 4});
    ASSERT_TRUE(rig.ok()) << rig.error();
    ASSERT_TRUE(rig.ReserveAllFor(0, kKey));
    for (const char* d : c.pulled) ASSERT_TRUE(rig.SetDiskPresent(d, false));
    std::vector<std::string> argv = {"/sbin/mdadm", "-A", "/dev/md2", "-u", rig.Uuid("md2")};
    if (c.run) argv.insert(argv.begin() + 2, "--run");
    for (const char* d : c.given) {
      root.WriteFile(std::string("/dev/") + d + "p3", "");
      argv.push_back(std::string("/dev/") + d + "p3");
    }
    const ToolRun r = Tool(argv);
    EXPECT_EQ(r.code == 0, c.starts) << r.output;
    EXPECT_EQ(rig.AssembledBy("md2"), c.starts ? 0 : -1);
  }
}

// A board that lost its path to the data enclosure cannot start the data
// array; the partner that reaches the disks takes it over once it holds
// them, even from a board that still counts it as running.
TEST(StandinToolsDataArray, LostPathAndTakeover) {
  dyo::testing::TempRoot root;
  Rig rig(root, {.data_disks = 4});
  ASSERT_TRUE(rig.ok()) << rig.error();
  ASSERT_TRUE(rig.ReserveAllFor(0, kKey));
  ASSERT_TRUE(rig.SetEnclosureAttached(0, false, 2));
  const ToolRun none = Tool({"/sbin/mdadm", "-A", "--run", "/dev/md2", "-u", rig.Uuid("md2")});
  EXPECT_NE(none.code, 0);
  EXPECT_NE(none.output.find("no devices found"), std::string::npos) << none.output;
  ASSERT_TRUE(rig.SetEnclosureAttached(0, true, 2));
  ASSERT_TRUE(rig.AssembleFor("md2", 0));
  ASSERT_TRUE(rig.SetEnclosureAttached(0, false, 2));
  EXPECT_FALSE(rig.AssembleForOther("md2")) << "board 0 still holds the disks";
  ASSERT_TRUE(rig.ReserveAllForOther(kKey));
  EXPECT_TRUE(rig.AssembleForOther("md2"));
}

TEST(StandinToolsDataArray, AutoDetectStartsADegradedDataArray) {
  dyo::testing::TempRoot root;
  Rig rig(root, {.data_disks = 4});
  ASSERT_TRUE(rig.ok()) << rig.error();
  ASSERT_TRUE(rig.ReserveAllFor(0, kKey));
  ASSERT_TRUE(rig.SetDiskPresent("sasf", false));
  EXPECT_EQ(Tool({"/sbin/mdadm", "--auto-detect"}).code, 0);
  EXPECT_EQ(rig.AssembledBy("md0"), 0);
  EXPECT_EQ(rig.AssembledBy("md2"), 0);
  const auto state = dyo::chassis::Chassis(rig.chassis_dir()).Read();
  ASSERT_TRUE(state);
  EXPECT_EQ(RunningMembers(*state, "md2", 0), (std::vector<std::string>{"sasep3", "sasgp3", "sashp3"}));
}

TEST_F(StandinTools, MountRefusalsAndDeviceDirectories) {
  root_.MakeDir("/mnt/a");
  root_.WriteFile("/mnt/full/file", "x");
  struct Case {
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {{"/bin/mount", "/dev/md0", "/mnt/a"}},           // md0 not running here
      {{"/bin/mount", "/dev/nothing", "/mnt/a"}},       // no such device
      {{"/bin/mount", "/dev/sasap1", "/mnt/a"}},        // a raw member: no file system
      {{"/bin/mount", "/dev/kivoboot3", "/mnt/none"}},  // no mount point
      {{"/bin/mount", "/dev/kivoboot3", "/mnt/full"}},  // not empty
      {{"/bin/mount", "/dev/kivoboot3"}},               // usage
      {{"/bin/umount", "/mnt/a"}},                      // not mounted
  };
  for (const Case& c : cases) {
    const ToolRun r = Tool(c.argv);
    EXPECT_NE(r.code, 0) << c.argv[1] << " " << (c.argv.size() > 2 ? c.argv[2] : "");
    EXPECT_FALSE(r.output.empty());
  }
  EXPECT_EQ(root_.ReadFile("/proc/mounts"), "");
  // The boot flash partition is a device directory: mounting links to it.
  ASSERT_EQ(Tool({"/bin/mount", root_.Path("/dev/kivoboot3"), root_.Path("/mnt/a")}).code, 0);
  EXPECT_NE(root_.ReadFile("/mnt/a/md_uuid").find(rig_.Uuid("md0")), std::string::npos);
  EXPECT_NE(Tool({"/bin/mount", "/dev/kivoboot3", "/mnt/a"}).code, 0);  // already a mount point
  EXPECT_EQ(Tool({"/bin/umount", "/dev/kivoboot3"}).code, 0);           // by device
  EXPECT_FALSE(IsLink("/mnt/a"));
}

}  // namespace
}  // namespace dyo::sim::storage
