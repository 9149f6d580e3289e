// Disk reservation against the simulated chassis: this board takes every
// disk, preempting a partner that holds them with the shared key, and every
// child process is collected.
#include "node/disk_reserve.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "node/disk_reservation.h"
#include "platform/testing/temp_root.h"
#include "sim/testing/storage_rig.h"

namespace {

using dyo::sim::testing::StorageRig;
using dyo::sim::testing::StorageRigOptions;
using dyo::testing::TempRoot;

// The shared key, with which this board can preempt the partner, and a different key with which it
// cannot.
constexpr std::array<uint8_t, 8> kSharedKey = dyo::disk::kReservationKey;
constexpr std::array<uint8_t, 8> kForeignKey = {0xde, 0xad, 0xbe, 0xef, 0, 0, 0, 7};

// True when this process has no child left to collect.
bool NoChildLeft() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

TEST(DiskPathTest, NameWithOrWithoutDevGivesOnePath) {
  const struct {
    const char* name;
    std::optional<std::string> path;
  } cases[] = {
      {"sasa", "/dev/sasa"},
      {"/dev/sasa", "/dev/sasa"},
      {"", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dyo::disk::DiskPath(c.name), c.path) << (c.name ? c.name : "(null)");
  // 63 characters is the longest path; a longer one is refused, not cut.
  const std::string fits(58, 'x'), too_long(59, 'x');
  EXPECT_EQ(dyo::disk::DiskPath(fits.c_str()), "/dev/" + fits);
  EXPECT_EQ(dyo::disk::DiskPath(too_long.c_str()), std::nullopt);
}

class DiskReserveTest : public ::testing::Test {
 protected:
  // Every test of this fixture stops at once if the simulated chassis could not be built.
  void SetUp() override { ASSERT_TRUE(rig_.ok()) << rig_.error(); }
  // One entry per disk, all equal to board, in the form Holders() returns, where -1 means no
  // holder.
  std::vector<int> Everyone(int board) const { return std::vector<int>(rig_.Disks().size(), board); }

  TempRoot root_;
  // Declared after root_, so it is built after and destroyed before the temporary root it lives
  // in.
  StorageRig rig_{root_};
};

TEST_F(DiskReserveTest, FreeDiskIsReservedWithAndWithoutDevPrefix) {
  EXPECT_EQ(DYOReserveDisk("sasa"), 0);
  EXPECT_EQ(rig_.Holder("sasa"), rig_.board());
  EXPECT_EQ(DYOReserveDisk("/dev/sasb"), 0);
  EXPECT_EQ(rig_.Holder("sasb"), rig_.board());
  EXPECT_EQ(DYOReserveDisk(nullptr), -1);
}

TEST_F(DiskReserveTest, PartnerHoldingTheDiskIsPreempted) {
  // The partner holds every disk with the shared key: reserve fails, and preempt succeeds and
  // drops the partner's registration.
  ASSERT_TRUE(rig_.ReserveAllForOther(kSharedKey));
  EXPECT_EQ(DYOReserveDisk("sasa"), 0);
  EXPECT_EQ(rig_.Holder("sasa"), rig_.board());
  EXPECT_FALSE(rig_.Registered("sasa", 1 - rig_.board()));
}

TEST_F(DiskReserveTest, DiskRefusingReserveAndPreemptFails) {
  // With a foreign key the preempt fails as well, so the call returns -1 and the partner keeps the
  // disk.
  ASSERT_TRUE(rig_.ReserveAllForOther(kForeignKey));
  EXPECT_EQ(DYOReserveDisk("sasa"), -1);
  EXPECT_EQ(rig_.Holder("sasa"), 1 - rig_.board());
  // The single-disk call logs the full device path, whereas the per-disk children below log the
  // name as enumerated.
  EXPECT_NE(root_.Log().find("Failed to reserve disk: /dev/sasa"), std::string::npos);
}

TEST_F(DiskReserveTest, AllDisksReservedAndReread) {
  ASSERT_TRUE(rig_.ReserveAllForOther(kSharedKey));
  // The rig has four disks. The result counts the disks enumerated, not those reserved, as the
  // refused case below shows.
  EXPECT_EQ(DYOScsiReserveAllDisk(), 4);
  EXPECT_EQ(rig_.Holders(), Everyone(rig_.board()));
  for (const auto& d : rig_.Disks()) EXPECT_EQ(rig_.Rereads(d, rig_.board()), 1) << d;
  // Every forked child must be collected before the call returns.
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(DiskReserveTest, RefusedDisksStillCountAsHandled) {
  ASSERT_TRUE(rig_.ReserveAllForOther(kForeignKey));
  EXPECT_EQ(DYOScsiReserveAllDisk(), 4);
  EXPECT_EQ(rig_.Holders(), Everyone(1 - rig_.board()));
  EXPECT_NE(root_.Log().find("Failed to reserve disk: sasa"), std::string::npos);
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(DiskReserveTest, RereadOnlyLeavesReservationsAlone) {
  EXPECT_EQ(DYORereadAllDisk(), 4);
  // A re-read-only pass leaves every disk without a holder.
  EXPECT_EQ(rig_.Holders(), Everyone(-1));
  for (const auto& d : rig_.Disks()) EXPECT_EQ(rig_.Rereads(d, rig_.board()), 1) << d;
  EXPECT_TRUE(NoChildLeft());
}

TEST_F(DiskReserveTest, NoDiskSeenGivesZero) {
  // With the enclosure detached no disk is enumerated, so no child is started and 0 is returned.
  ASSERT_TRUE(rig_.SetEnclosureAttached(rig_.board(), false));
  EXPECT_EQ(DYOScsiReserveAllDisk(), 0);
  EXPECT_EQ(rig_.Holders(), Everyone(-1));
}

TEST_F(DiskReserveTest, UnreadableChassisFails) {
  const std::string dir = rig_.chassis_dir();
  // Without the chassis variable the enumeration fails. The variable is set again afterwards for
  // the tests that follow, and a failed EXPECT does not skip that.
  unsetenv("DYO_CHASSIS_DIR");
  EXPECT_EQ(DYOScsiReserveAllDisk(), -1);
  EXPECT_NE(root_.Log().find("Failed to disk info enum."), std::string::npos);
  setenv("DYO_CHASSIS_DIR", dir.c_str(), 1);
}

TEST(DiskRereadTest, MissingDeviceStandInIsReported) {
  TempRoot root;
  StorageRig rig(root);
  ASSERT_TRUE(rig.ok()) << rig.error();
  // With the device node removed the open step fails, so both the open message and the overall
  // failure are logged.
  std::remove(root.Path("/dev/sasa").c_str());
  EXPECT_EQ(DYORereadDiskPartition("sasa"), -1);
  EXPECT_NE(root.Log().find("Failed to open: /dev/sasa"), std::string::npos);
  EXPECT_NE(root.Log().find("Failed to reread partitions: sasa"), std::string::npos);
}

}  // namespace
