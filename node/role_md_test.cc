// The system arrays in the storage rig: starting md0 and md1 from the shared
// disks' partitions, mounting md0 for inspection and writing md0's ha.conf;
// the md UUIDs on the boot flash.
#include <gtest/gtest.h>

#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/kv_file.h"
#include "node/disk_reservation.h"
#include "node/disk_reserve.h"
#include "node/md_uuid.h"
#include "node/role_rig_testing.h"
#include "node/role_transition.h"

namespace dyo::role::testing {
namespace {

using MdTest = RoleRigTest;

TEST_F(MdTest, StartWithoutMatchingPartitionsFails) {
  // With no disks the glob finds no partitions, and the log names the pattern that failed.
  Build({.disks = 0});
  EXPECT_EQ(StartMD("/dev/md0", rig_->Uuid("md0").c_str()), -1);
  EXPECT_TRUE(LogHas("Failed to glob path [/dev/sas*p1]"));
  EXPECT_EQ(rig_->AssembledBy("md0"), -1);
  EXPECT_EQ(StartMD(nullptr, "x"), -1);
  EXPECT_EQ(StartMD("/dev/md0", nullptr), -1);
}

TEST_F(MdTest, StartNeedsTheReservationsAndStopEndsIt) {
  // Before the reservation the rig refuses the assembly, so mdadm itself fails.
  EXPECT_EQ(StartMD("/dev/md0", rig_->Uuid("md0").c_str()), -1);
  EXPECT_TRUE(LogHas("Failed to execute mdadm"));
  ASSERT_EQ(DYOScsiReserveAllDisk(), 4);
  // Each array accepts only its own UUID.
  EXPECT_EQ(StartMD("/dev/md1", rig_->Uuid("md0").c_str()), -1) << "another array's uuid";
  EXPECT_EQ(StartMD("/dev/md0", rig_->Uuid("md0").c_str()), 0);
  EXPECT_EQ(StartMD("/dev/md1", rig_->Uuid("md1").c_str()), 0);
  EXPECT_EQ(rig_->AssembledBy("md0"), rig_->board());
  EXPECT_EQ(rig_->AssembledBy("md1"), rig_->board());
  EXPECT_EQ(StopMD("/dev/md1"), 0);
  EXPECT_EQ(rig_->AssembledBy("md1"), -1);
  // Stopping an array that is already stopped fails and logs the full command.
  EXPECT_EQ(StopMD("/dev/md1"), -1);
  EXPECT_TRUE(LogHas("Failed to execute command: '/sbin/mdadm -S /dev/md1'"));
}

TEST_F(MdTest, Md0IsMountedForInspectionAndReleasedAgain) {
  ASSERT_EQ(DYOScsiReserveAllDisk(), 4);
  ASSERT_EQ(TryToMountMD0(), 0);
  // ha.conf is visible under the mount point only while md0 is mounted.
  EXPECT_TRUE(root_.Exists("/tmp/dyo/mount_md0/usr/kivo/etc/kivodyo/ha.conf"));
  EXPECT_TRUE(Mounted("/tmp/dyo/mount_md0"));
  EXPECT_EQ(TryToUmountMD0(), 0);
  EXPECT_FALSE(Mounted("/tmp/dyo/mount_md0"));
  EXPECT_FALSE(root_.Exists("/tmp/dyo/mount_md0/usr/kivo/etc/kivodyo/ha.conf"));
  EXPECT_EQ(rig_->AssembledBy("md0"), -1);
  // Nothing left to release: both steps fail and say so.
  EXPECT_EQ(TryToUmountMD0(), -1);
}

TEST_F(MdTest, MountFailsWhileThePartnerHoldsTheDisks) {
  ASSERT_TRUE(rig_->ReserveAllForOther(dyo::disk::kReservationKey));
  ASSERT_TRUE(rig_->AssembleForOther("md0"));
  EXPECT_EQ(TryToMountMD0(), -1);
  EXPECT_TRUE(LogHas("Failed to start /dev/md0"));
  EXPECT_FALSE(Mounted("mount_md0"));
  // Boards are 0 and 1, so 1 - board is the partner still holding md0.
  EXPECT_EQ(rig_->AssembledBy("md0"), 1 - rig_->board());
}

TEST_F(MdTest, StartFromTheBootPartitionUuidsOrByAutoDetection) {
  ASSERT_EQ(DYOScsiReserveAllDisk(), 4);
  const std::string file = root_.Path("/tmp/dyo/kivoboot3/md_uuid");
  root_.WriteFile("/tmp/dyo/kivoboot3/md_uuid", "");
  // Entries are keyed by device path, the keys DYOTryToStartMD asks for.
  KLIBCFileSetKeyValue(file.c_str(), "/dev/md0", rig_->Uuid("md0").c_str(), nullptr);
  KLIBCFileSetKeyValue(file.c_str(), "/dev/md1", rig_->Uuid("md1").c_str(), nullptr);
  EXPECT_EQ(DYOTryToStartMD(), 0);
  EXPECT_EQ(rig_->AssembledBy("md0"), rig_->board());
  EXPECT_EQ(rig_->AssembledBy("md1"), rig_->board());
  EXPECT_FALSE(LogHas("Get mduuid failed"));

  ASSERT_TRUE(rig_->StopArray("md0"));
  ASSERT_TRUE(rig_->StopArray("md1"));
  // An emptied file gives "Get mduuid failed", yet auto-detection still assembles both arrays and
  // the call returns 0.
  root_.WriteFile("/tmp/dyo/kivoboot3/md_uuid", "");
  EXPECT_EQ(DYOTryToStartMD(), 0);
  EXPECT_TRUE(LogHas("Get mduuid failed"));
  EXPECT_EQ(rig_->AssembledBy("md0"), rig_->board());
  EXPECT_EQ(rig_->AssembledBy("md1"), rig_->board());
}

TEST_F(MdTest, PartnerKeyIsWrittenIntoMd0HaConf) {
  files_.SetConf("sn0", kLocalSn);
  const char* key = DYOGetConfKey(DYO_NODE_REMOTE, 0);
  ASSERT_NE(key, nullptr);
  // A null value is rejected before any disk is reserved.
  EXPECT_EQ(DYOMountMDAndSetHAConf(DYO_NODE_REMOTE, 0, nullptr), -1);
  EXPECT_EQ(DYOMountMDAndSetHAConf(DYO_NODE_REMOTE, 0, "SNB0000777"), 0);
  // The entry is stored as key="value" in md0's writable ha.conf.
  EXPECT_NE(Md0File("/usr/kivo/etc/kivodyo/ha.conf").find(std::string(key) + "=\"SNB0000777\""),
            std::string::npos);
  // Whether the write succeeds or fails, md0 is unmounted and stopped afterwards.
  EXPECT_FALSE(Mounted("mount_md0"));
  EXPECT_EQ(rig_->AssembledBy("md0"), -1);
}

TEST_F(MdTest, PartnerKeyIsNotWrittenWithoutDisks) {
  files_.SetConf("sn0", kLocalSn);
  ASSERT_TRUE(rig_->SetEnclosureAttached(rig_->board(), false));
  // The reservation fails first, so md0 is never mounted and its ha.conf keeps its old content.
  EXPECT_EQ(DYOMountMDAndSetHAConf(DYO_NODE_REMOTE, 0, "SNB0000777"), -1);
  EXPECT_TRUE(LogHas("Failed to reserve all disks"));
  EXPECT_EQ(Md0File("/usr/kivo/etc/kivodyo/ha.conf").find("SNB0000777"), std::string::npos);
}

using BootFlashUuidTest = RoleRigTest;

TEST_F(BootFlashUuidTest, ReadMountsOnceAndLeavesNothingMounted) {
  char md0[64] = {}, md1[64] = {};
  // Reading the UUIDs mounts the boot partition and unmounts it again before returning.
  ASSERT_EQ(KIVODYOGetMDUUIDFromSATADOM(md0, sizeof md0, md1, sizeof md1), 0);
  EXPECT_EQ(rig_->Uuid("md0"), md0);
  EXPECT_EQ(rig_->Uuid("md1"), md1);
  EXPECT_FALSE(Mounted("kivoboot3"));
  EXPECT_EQ(root_.ReadFile("/proc/sys/kernel/kivo_install_flag"), "0") << "lowered after the mount";
}

TEST_F(BootFlashUuidTest, WrittenUuidsAreReadBack) {
  // The written pair comes back unchanged on the next read.
  ASSERT_EQ(KIVODYOSetMDUUIDToSATADOM("aaaa:1111", "bbbb:2222"), 0);
  EXPECT_FALSE(Mounted("kivoboot3"));
  char md0[64] = {}, md1[64] = {};
  ASSERT_EQ(KIVODYOGetMDUUIDFromSATADOM(md0, sizeof md0, md1, sizeof md1), 0);
  EXPECT_STREQ(md0, "aaaa:1111");
  EXPECT_STREQ(md1, "bbbb:2222");
}

TEST_F(BootFlashUuidTest, FailuresStillUnmount) {
  const struct {
    const char* name;
    std::string md_uuid;  // content of the flash's UUID file
    const char* message;
  } cases[] = {
      {"md1 missing", "md0=\"aaaa\"\n", "Failed to get md1 uuid from SATADOM"},
      {"md0 empty", "md0=\"\"\nmd1=\"bbbb\"\n", "Failed to get md0 uuid from SATADOM"},
  };
  for (const auto& c : cases) {
    root_.WriteFile("/dev/kivoboot3/md_uuid", c.md_uuid);
    char md0[64] = {}, md1[64] = {};
    EXPECT_EQ(KIVODYOGetMDUUIDFromSATADOM(md0, sizeof md0, md1, sizeof md1), -1) << c.name;
    EXPECT_TRUE(LogHas(c.message)) << c.name;
    EXPECT_FALSE(Mounted("kivoboot3")) << c.name;
  }
  char buf[64];
  // A zero-size buffer and a null UUID are refused outright.
  EXPECT_EQ(KIVODYOGetMDUUIDFromSATADOM(buf, 0, buf, 64), -1);
  EXPECT_EQ(KIVODYOSetMDUUIDToSATADOM(nullptr, "x"), -1);
}

TEST_F(BootFlashUuidTest, NoMountWithoutTheInstallFlag) {
  // Without the install flag the boot lock cannot be taken, so the partition is never mounted and
  // the read fails.
  std::remove(root_.Path("/proc/sys/kernel/kivo_install_flag").c_str());
  char md0[64] = {}, md1[64] = {};
  EXPECT_EQ(KIVODYOGetMDUUIDFromSATADOM(md0, sizeof md0, md1, sizeof md1), -1);
  EXPECT_TRUE(LogHas("Failed to do SetKivoBootLock(TRUE)"));
  EXPECT_TRUE(LogHas("Failed to mount boot partition"));
  EXPECT_FALSE(Mounted("kivoboot3"));
}

}  // namespace
}  // namespace dyo::role::testing
