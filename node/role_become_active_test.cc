// Becoming active in the storage rig: the disks are taken, md0 is inspected
// and released, the markers land on md0, and the promote request is raised.
// Nobody serves the request here, so every call ends with the failure after
// the (scaled) wait for the boot scripts.
#include <gtest/gtest.h>

#include <filesystem>

#include "node/disk_reservation.h"
#include "node/role_rig_testing.h"
#include "node/role_transition.h"

namespace dyo::role::testing {
namespace {

// The request path the watcher waits for: its appearance marks the moment DYOBecomeActive is
// waiting for the boot scripts, and every test expects it gone again once the call returns.
constexpr char kPromote[] = "/tmp/dyo/go_into_active_mode";

// What the node looked like while it waited for the boot scripts.
struct WhileWaiting {
  // Starting values that no check accepts, so a snapshot that was never taken cannot pass as a
  // released md0; -2 also differs from -1 (not assembled) and from any board number.
  bool md0_mounted = true;
  int md0_assembled_by = -2;
  std::string flash_version, take_over, md_uuid;
};

class BecomeActiveTest : public RoleRigTest {
 protected:
  // Calls DYOBecomeActive and records the node at the moment of the request.
  int BecomeActive(int wake, int mark, WhileWaiting* seen, bool* requested) {
    // The callback runs while DYOBecomeActive is still waiting, which is the only time the markers
    // and the hand-over file can be seen before the failure path cleans them up.
    RequestWatcher watcher(root_, kPromote, [&] {
      seen->md0_mounted = Mounted("mount_md0");
      seen->md0_assembled_by = rig_->AssembledBy("md0");
      seen->flash_version = Md0File("/.flash_version");
      seen->take_over = Md0File("/.dyo_take_over");
      seen->md_uuid = root_.ReadFile("/tmp/md_uuid");
    });
    const int result = DYOBecomeActive(wake, mark);
    *requested = watcher.Join();
    return result;
  }
  // md0 released: not mounted, not assembled.
  void ExpectMd0Released() {
    EXPECT_FALSE(Mounted("mount_md0"));
    EXPECT_EQ(rig_->AssembledBy("md0"), -1);
  }
};

TEST_F(BecomeActiveTest, PromotionNotServedFailsAfterTheWait) {
  // The partner holds all four disks first, so the holders check below shows this node's
  // reservation preempted them.
  ASSERT_TRUE(rig_->ReserveAllForOther(dyo::disk::kReservationKey));
  WhileWaiting seen;
  bool requested = false;
  EXPECT_EQ(BecomeActive(0, 0, &seen, &requested), -1);
  ASSERT_TRUE(requested);
  EXPECT_FALSE(seen.md0_mounted);
  EXPECT_EQ(seen.md0_assembled_by, -1);
  EXPECT_NE(seen.flash_version.find("flash_version=\"42-1\""), std::string::npos) << seen.flash_version;
  // Md0File gives "<absent>" for a missing file; with markTakeOver 0 no take-over marker is
  // written.
  EXPECT_EQ(seen.take_over, "<absent>");
  // The hand-over file read during the wait names both arrays' UUIDs.
  EXPECT_NE(seen.md_uuid.find(rig_->Uuid("md0")), std::string::npos) << seen.md_uuid;
  EXPECT_NE(seen.md_uuid.find(rig_->Uuid("md1")), std::string::npos) << seen.md_uuid;

  EXPECT_EQ(rig_->Holders(), std::vector<int>(4, rig_->board())) << "the partner was preempted";
  EXPECT_FALSE(root_.Exists(kPromote)) << "an unserved request is withdrawn";
  EXPECT_TRUE(LogHas("Failed to promote"));
  ExpectMd0Released();
}

TEST_F(BecomeActiveTest, TakeOverMarkerIsOnMd0OnlyWhileThePromotionIsPending) {
  WhileWaiting seen;
  bool requested = false;
  EXPECT_EQ(BecomeActive(0, 1, &seen, &requested), -1);
  ASSERT_TRUE(requested);
  // While the promotion is pending, the marker names this node as the promoting host; after the
  // failure RemoveTakeOverMarkerFromMd0 mounts md0 again and takes the marker off.
  EXPECT_NE(seen.take_over.find(std::string("promote_host_sn=\"") + kLocalSn + "\""), std::string::npos)
      << seen.take_over;
  EXPECT_EQ(Md0File("/.dyo_take_over"), "<absent>") << "a failed promotion leaves no take-over on md0";
  ExpectMd0Released();
}

TEST_F(BecomeActiveTest, NodesThatMayNotBecomeActive) {
  const struct {
    const char* name;
    std::string sn0, sn1, local_sn;
    bool third_host;
  } cases[] = {
      {"md0 of two other nodes", "SNX0000001", "SNX0000002", kLocalSn, true},
      {"md0 naming one other node", "SNX0000001", "", kLocalSn, false},
      {"local serial empty", kLocalSn, "SNB0000002", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Build({.sn0 = c.sn0, .sn1 = c.sn1});
    files_.SetSerial(c.local_sn);
    // The marker lives outside the rebuilt rig, so it is removed so that one case cannot pass on
    // what an earlier case left behind.
    std::filesystem::remove(root_.Path("/.dyo_local_is_third_host"));
    // The partner check comes before the marker is written, so even with markTakeOver 1 the
    // refusal leaves neither marker nor flash version on md0.
    EXPECT_EQ(DYOBecomeActive(0, 1), 1);
    EXPECT_EQ(root_.Exists("/.dyo_local_is_third_host"), c.third_host);
    EXPECT_FALSE(root_.Exists(kPromote));
    EXPECT_EQ(Md0File("/.dyo_take_over"), "<absent>");
    EXPECT_EQ(Md0File("/.flash_version"), "<absent>");
    ExpectMd0Released();
  }
  EXPECT_TRUE(LogHas("This node is not a partner of HA"));
}

TEST_F(BecomeActiveTest, SerialUnreadableIsNotAPartner) {
  // Without the serial source DYOGetOriginalSerialNumber fails, so the node is refused without
  // ever looking at sn0 and sn1, hence no third-host marker.
  std::filesystem::remove(root_.Path("/proc/sys/kernel/kivo_serial"));
  EXPECT_EQ(DYOBecomeActive(0, 0), 1);
  EXPECT_TRUE(LogHas("Failed to get serial"));
  EXPECT_FALSE(root_.Exists("/.dyo_local_is_third_host"));
  ExpectMd0Released();
}

TEST_F(BecomeActiveTest, NoDisksFails) {
  // With the enclosure detached the reservation count is below 1, so the call returns -1 before
  // md0 is touched.
  ASSERT_TRUE(rig_->SetEnclosureAttached(rig_->board(), false));
  EXPECT_EQ(DYOBecomeActive(0, 0), -1);
  EXPECT_TRUE(LogHas("Failed to reserve all disks"));
  EXPECT_FALSE(root_.Exists(kPromote));
}

TEST_F(BecomeActiveTest, MissingFlashVersionFailsAndCleansTheMarker) {
  std::filesystem::remove(root_.Path("/.flash_version"));  // and no VERSION file either
  // StoreFlashVersion fails after the marker was set, and CommonCleanUp removes it again before
  // returning -1.
  EXPECT_EQ(DYOBecomeActive(0, 1), -1);
  EXPECT_TRUE(LogHas("Failed to get flash version"));
  EXPECT_EQ(Md0File("/.dyo_take_over"), "<absent>");
  EXPECT_FALSE(root_.Exists(kPromote));
  ExpectMd0Released();
}

// A factory-produced md0: no UUIDs on the boot flash; md0 carries them.
class FactoryBecomeActiveTest : public BecomeActiveTest {
 protected:
  void SetUp() override {
    BecomeActiveTest::SetUp();
    // An empty UUID file on the boot flash makes TryToMountMD0 fail, which sends DYOBecomeActive
    // down the auto-detection path.
    root_.WriteFile("/dev/kivoboot3/md_uuid", "");
    factory_ = "md0=\"" + rig_->Uuid("md0") + "\"\nmd1=\"" + rig_->Uuid("md1") + "\"\n";
  }
  // md0's file with its UUIDs, as the factory leaves it.
  bool WriteFactoryFile() const {
    const std::string file = rig_->ArrayRoot("md0") + "/var/lib/dyo/factory_produce_only";
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    FILE* f = std::fopen(file.c_str(), "w");
    if (f == nullptr) return false;
    std::fputs(factory_.c_str(), f);
    // A failing fclose also reports a write that never reached the file.
    return std::fclose(f) == 0;
  }
  std::string factory_;
};

TEST_F(FactoryBecomeActiveTest, UuidsComeFromMd0AndThePartnerCheckIsSkipped) {
  ASSERT_TRUE(WriteFactoryFile());
  // A factory-produced md0 skips IsLocalHAPartner, so a serial unknown to md0 still reaches the
  // promote request and leaves no third-host marker.
  files_.SetSerial("SNZ0000009");  // named nowhere in md0's ha.conf

  WhileWaiting seen;
  bool requested = false;
  EXPECT_EQ(BecomeActive(0, 0, &seen, &requested), -1);
  ASSERT_TRUE(requested);
  // The hand-over file is a byte-for-byte copy of md0's factory file.
  EXPECT_EQ(seen.md_uuid, factory_);
  EXPECT_FALSE(seen.md0_mounted);
  // Auto-detection assembles md1 too, and FactoryTryToMountMD0 stops it whether or not the copy
  // succeeded.
  EXPECT_EQ(rig_->AssembledBy("md1"), -1) << "md1 is stopped after the inspection";
  EXPECT_FALSE(root_.Exists("/.dyo_local_is_third_host"));
  ExpectMd0Released();
}

TEST_F(FactoryBecomeActiveTest, WithoutTheFactoryFileMd0IsNotUsable) {
  // Without the factory file nothing is prepared, so md0 is cleaned up and released, the call
  // returns 1 and no hand-over file exists.
  EXPECT_EQ(DYOBecomeActive(0, 0), 1);
  EXPECT_FALSE(root_.Exists(kPromote));
  EXPECT_FALSE(root_.Exists("/tmp/md_uuid"));
  EXPECT_EQ(rig_->AssembledBy("md1"), -1);
  ExpectMd0Released();
}

TEST_F(FactoryBecomeActiveTest, TakeOverMarkerIsRemovedFromAFactoryMd0Too) {
  ASSERT_TRUE(WriteFactoryFile());
  WhileWaiting seen;
  bool requested = false;
  // Removing the marker mounts md0 again the way it was found, here by auto-detection, so md1 must
  // be stopped once more afterwards.
  EXPECT_EQ(BecomeActive(0, 1, &seen, &requested), -1);
  ASSERT_TRUE(requested);
  EXPECT_NE(seen.take_over.find("promote_host_sn"), std::string::npos);
  EXPECT_EQ(Md0File("/.dyo_take_over"), "<absent>");
  ExpectMd0Released();
  EXPECT_EQ(rig_->AssembledBy("md1"), -1);
}

}  // namespace
}  // namespace dyo::role::testing
