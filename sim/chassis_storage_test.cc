// The chassis' shared disks and arrays as the chassis tool makes them: disks
// and arrays added to an older chassis, each boot's device stand-ins and
// boot flash record, md0's installed system, and the disk faults.
#include "sim/chassis_storage.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "platform/chassis/chassis_state.h"
#include "platform/testing/temp_root.h"
#include "sim/chassis_hardware.h"

namespace dyo::sim::chassis {
namespace {

namespace fs = std::filesystem;
using dyo::chassis::Chassis;

// Each test gets a fresh temporary root with a chassis directory and one node root; SetUp creates
// the hardware before the storage, as an older chassis gets its disks on its next start.
class ChassisStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = root_.dir() + "/chassis";
    node_ = root_.dir() + "/node";
    std::string error;
    ASSERT_TRUE(CreateHardware(dir_, &error)) << error;  // a chassis from before the disks
    ASSERT_TRUE(CreateStorage(dir_, &error)) << error;
  }
  // An unreadable state becomes an empty State, so a failing read shows up as failed expectations
  // instead of an exception.
  dyo::chassis::State State() { return Chassis(dir_).Read().value_or(dyo::chassis::State{}); }
  // Reads the whole file; a missing file reads as "".
  std::string Read(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  dyo::testing::TempRoot root_;
  std::string dir_, node_;
};

// Storage already exists from SetUp, so the second CreateStorage here checks that the same uuids
// and four disks are kept.
TEST_F(ChassisStorage, OlderChassisGetsDisksAndArraysOnce) {
  const auto state = State();
  ASSERT_EQ(state.disks.size(), 4u);
  EXPECT_EQ(state.disks[0].name, "sasa");
  EXPECT_EQ(state.disks[3].name, "sasd");
  const auto* md0 = state.FindArray("md0");
  const auto* md1 = state.FindArray("md1");
  ASSERT_TRUE(md0 && md1);
  // The pattern matches what NewArrayUuid prints: four groups of eight lowercase hex digits joined
  // by colons.
  EXPECT_TRUE(std::regex_match(md0->uuid, std::regex("[0-9a-f]{8}(:[0-9a-f]{8}){3}"))) << md0->uuid;
  EXPECT_NE(md0->uuid, md1->uuid);
  EXPECT_EQ(md0->member, "p1");
  EXPECT_EQ(md1->member, "p2");
  EXPECT_TRUE(fs::is_directory(Chassis(dir_).ArrayRoot("md0")));
  std::string error;
  ASSERT_TRUE(CreateStorage(dir_, &error)) << error;
  EXPECT_EQ(State().FindArray("md0")->uuid, md0->uuid);  // the next up keeps them
  EXPECT_EQ(State().disks.size(), 4u);
}

// Board 0 boots with factory uuids into a node root seeded with a device file for a disk that no
// longer exists and a mount left behind as a symlink.
TEST_F(ChassisStorage, BootMakesTheDevicesTheBoardSeesAndForgetsMounts) {
  fs::create_directories(node_ + "/dev");
  std::ofstream(node_ + "/dev/sasz").close();  // a disk no longer there
  fs::create_directories(node_ + "/proc");
  fs::create_directories(node_ + "/mnt");
  fs::create_directory_symlink(Chassis(dir_).ArrayRoot("md0"), node_ + "/mnt/md0");
  std::ofstream(node_ + "/proc/mounts") << node_ << "/dev/md0 " << node_ << "/mnt/md0 ext4 rw 0 0\n";
  std::string error;
  ASSERT_TRUE(PrepareNodeStorage(dir_, node_, 0, true, &error)) << error;
  // sasdp2 shows that the last disk also gets md1's member partition.
  for (const char* dev : {"sasa", "sasap1", "sasap2", "sasdp2"})
    EXPECT_TRUE(fs::is_regular_file(node_ + "/dev/" + dev)) << dev;
  EXPECT_FALSE(fs::exists(node_ + "/dev/sasz"));
  const std::string uuids = Read(node_ + kMdUuidFile);
  EXPECT_NE(uuids.find("md0=\"" + State().FindArray("md0")->uuid + "\""), std::string::npos) << uuids;
  EXPECT_NE(uuids.find("md1=\"" + State().FindArray("md1")->uuid + "\""), std::string::npos) << uuids;
  EXPECT_EQ(Read(node_ + "/proc/mounts"), "");
  // symlink_status shows the former mount point is now a real directory, not the old link.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(node_ + "/mnt/md0")));
  EXPECT_TRUE(fs::exists(node_ + "/proc/sys/kernel/kivo_install_flag"));

  // An installed record stays as it is; a board cut from the enclosure and
  // a pulled disk have no devices.
  std::ofstream(node_ + kMdUuidFile) << "md0=\"x\"\nmd1=\"y\"\n";
  // Pulling sasb drops its devices at the next boot while sasc keeps its own.
  ASSERT_TRUE(SetDiskPresent(dir_, "sasb", false, &error)) << error;
  ASSERT_TRUE(PrepareNodeStorage(dir_, node_, 0, true, &error)) << error;
  EXPECT_EQ(Read(node_ + kMdUuidFile), "md0=\"x\"\nmd1=\"y\"\n");
  EXPECT_FALSE(fs::exists(node_ + "/dev/sasbp1"));
  EXPECT_TRUE(fs::exists(node_ + "/dev/sascp1"));
  // With board 0's expander path cut, the board sees no disk, so a sync without a reboot removes
  // even sasa.
  ASSERT_TRUE(SetSasPath(dir_, 0, false, &error)) << error;
  ASSERT_TRUE(SyncDiskDevices(dir_, node_, 0));
  EXPECT_FALSE(fs::exists(node_ + "/dev/sasa"));
  EXPECT_FALSE(SetDiskPresent(dir_, "sasq", false, &error));
}

TEST_F(ChassisStorage, SystemArrayIsInstalledOnlyWhileNoNodeRunsOnIt) {
  const std::string md0 = Chassis(dir_).ArrayRoot("md0");
  std::string error;
  ASSERT_TRUE(PrepareSystemArray(dir_, {"/bin/true", "/bin/false", ""}, "aes_key=\"00\"\n", &error)) << error;
  EXPECT_NE(
      Read(md0 + "/etc.defaults/VERSION").find("buildnumber=\"" + std::to_string(kChassisBuild.build) + "\""),
      std::string::npos);
  EXPECT_NE(Read(md0 + "/usr/kivo/etc/kivodyo/ha.conf").find("sn1=\"SNB0000002\""), std::string::npos);
  // The daemon and the storage tool given above are installed as symlinks, so the test reads their
  // targets.
  EXPECT_EQ(fs::read_symlink(md0 + "/sbin/mdadm"), "/bin/false");
  EXPECT_EQ(fs::read_symlink(md0 + kMgrDaemonPath), "/bin/true");

  // Marking md0 as assembled by board 1 makes the next PrepareSystemArray leave md0 untouched.
  ASSERT_TRUE(Chassis(dir_).Update([](dyo::chassis::State& s) {
    s.FindArray("md0")->assembled_by = 1;
    return true;
  }));
  fs::remove(md0 + "/etc.defaults/VERSION");
  ASSERT_TRUE(PrepareSystemArray(dir_, {"/bin/true", "/bin/false", ""}, "", &error)) << error;
  EXPECT_FALSE(fs::exists(md0 + "/etc.defaults/VERSION"));  // B runs on it: left alone
  // Releasing board 0 leaves board 1's claim in place; only releasing board 1 sets md0 back to -1.
  ReleaseBoard(dir_, 0);
  EXPECT_EQ(State().FindArray("md0")->assembled_by, 1);
  ReleaseBoard(dir_, 1);
  EXPECT_EQ(State().FindArray("md0")->assembled_by, -1);
}

}  // namespace
}  // namespace dyo::sim::chassis
