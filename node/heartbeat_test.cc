// Expander heartbeat readers and the writer's tracking over a chassis
// directory; the version readers; wake-on-LAN argument checks.
#include "node/heartbeat.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "node/heartbeat_tracker.h"
#include "node/version_readers.h"
#include "platform/chassis/chassis_state.h"
#include "platform/enclosure.h"
#include "platform/testing/temp_root.h"

namespace {

using namespace dyo;

// Each test gets a fresh chassis directory under its own temporary root, named through
// DYO_CHASSIS_DIR. Each test acts as board 0 until it changes DYO_BOARD_LOCATION.
class Heartbeat : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = root_.dir() + "/chassis";
    setenv("DYO_CHASSIS_DIR", dir_.c_str(), 1);
    setenv("DYO_BOARD_LOCATION", "0", 1);
    ASSERT_TRUE(chassis::Chassis(dir_).Create());
  }
  void TearDown() override {
    unsetenv("DYO_CHASSIS_DIR");
    unsetenv("DYO_BOARD_LOCATION");
  }
  // Appends an enclosure whose EEPROM text is "EEPROM-<id>". With readable false, reading its
  // EEPROM fails.
  void Add(uint64_t id, bool readable = true) {
    ASSERT_TRUE(chassis::Chassis(dir_).Update([&](chassis::State& s) {
      chassis::Enclosure e;
      e.unique_id = id;
      e.eeprom = "EEPROM-" + std::to_string(id);
      e.eeprom_readable = readable;
      s.enclosures.push_back(e);
      return true;
    }));
  }
  dyo::testing::TempRoot root_;
  std::string dir_;
};

// With an empty chassis, the heartbeat read gives -1 because nothing was read, the link test gives
// 0, and the id fails. Once the chassis directory is unset, enumeration itself fails and the link
// test gives -1.
TEST_F(Heartbeat, ReadersWithoutEnclosures) {
  EXPECT_EQ(DYOGetRemoteExpanderHB(), -1);
  EXPECT_EQ(DYOChkIfEncLinked(), 0);
  char id[32];
  EXPECT_EQ(DYOGetEnclosureID(id, sizeof id), -1);
  unsetenv("DYO_CHASSIS_DIR");
  EXPECT_EQ(DYOChkIfEncLinked(), -1);
}

TEST_F(Heartbeat, PartnerSeenThroughAnyEnclosure) {
  Add(1);
  Add(2);
  EXPECT_EQ(DYOGetRemoteExpanderHB(), 0);
  // As board 1, the partner's heartbeat is written into enclosure 2 only. Back as board 0, the
  // reader passes enclosure 1, which reads 0, and returns 1 from enclosure 2.
  setenv("DYO_BOARD_LOCATION", "1", 1);
  ASSERT_TRUE(enclosure::HeartbeatSet(2));
  setenv("DYO_BOARD_LOCATION", "0", 1);
  EXPECT_EQ(DYOGetRemoteExpanderHB(), 1);
  // The id comes from the first enclosure added, whichever enclosure carried the heartbeat.
  char id[32];
  ASSERT_EQ(DYOGetEnclosureID(id, sizeof id), 0);
  EXPECT_STREQ(id, "EEPROM-1");
}

TEST_F(Heartbeat, WriterTracksChangesAndUnreadableEnclosures) {
  heartbeat::Tracker t;
  // An empty list matches the tracker's starting count of 0, so no notice is due.
  EXPECT_FALSE(t.Pass({}));
  Add(1);
  auto list = *enclosure::List();
  EXPECT_TRUE(t.Pass(list));   // count changed
  EXPECT_FALSE(t.Pass(list));  // nothing new
  int timer = 0;
  ASSERT_TRUE(enclosure::HeartbeatTimerGet(1, &timer));
  // No BIOS upgrade runs, so the pass has set the expander timer to 10.
  EXPECT_EQ(timer, 10);
  Add(2, false);
  list = *enclosure::List();
  EXPECT_TRUE(t.Pass(list));
  // The unreadable enclosure raises a notice on every pass. It is still heartbeated, as the read
  // below as board 1 shows.
  EXPECT_TRUE(t.Pass(list));  // stays unreadable: notice every pass
  setenv("DYO_BOARD_LOCATION", "1", 1);
  int value = 0;
  ASSERT_TRUE(enclosure::HeartbeatGet(2, &value));
  EXPECT_EQ(value, 1);  // heartbeated although unreadable
}

// With no version file, the daemon version is -1. The flash version joins the build and small-fix
// numbers: 7400 and 5 give "74000005", while 7393 and 3 give "739303". Once /.flash_version
// exists, its text is returned instead.
TEST(Versions, DaemonAndFlash) {
  dyo::testing::TempRoot root;
  EXPECT_EQ(DYOGetDaemonVersion(), -1);
  root.WriteFile("/tmp/.dyo_mgr_daemon_version", "ha_mgr_daemon_version=\"12\"\n");
  EXPECT_EQ(DYOGetDaemonVersion(), 12);
  char buf[64];
  root.WriteFile("/etc.defaults/VERSION", "buildnumber=\"7400\"\nsmallfixnumber=\"5\"\n");
  ASSERT_EQ(DYOGetFlashVersion(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "74000005");
  root.WriteFile("/etc.defaults/VERSION", "buildnumber=\"7393\"\nsmallfixnumber=\"3\"\n");
  ASSERT_EQ(DYOGetFlashVersion(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "739303");
  root.WriteFile("/.flash_version", "flash_version=\"F1\"\n");
  ASSERT_EQ(DYOGetFlashVersion(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "F1");
}

// The kivonet script appends its arguments to wol.calls. Of mac_all1's entries, only the
// well-formed address reaches it; the empty entry, the one starting with '-' and "--help" never
// do. With serials that are not this node's and no MAC list, the wake gives -1.
TEST(WakeOnLan, OnlyWellFormedMacsReachTheTool) {
  dyo::testing::TempRoot root;
  root.WriteFile("/proc/sys/kernel/kivo_serial", "SN0");
  root.WriteFile("/usr/kivo/sbin/kivonet", "#!/bin/sh\necho \"$*\" >> '" + root.dir() + "/wol.calls'\n");
  chmod(root.Path("/usr/kivo/sbin/kivonet").c_str(), 0755);
  root.WriteFile("/usr/kivo/etc/kivodyo/ha.conf",
                 "sn0=\"SN0\"\nsn1=\"SN1\"\nmac_all1=\",00:11:22:33:44:55,-x:11:22:33:44:55,--help\"\n");
  EXPECT_EQ(DYOWakeUpRemote(), 0);
  EXPECT_EQ(root.ReadFile("/wol.calls"), "--wake 00:11:22:33:44:55 eth0\n");
  root.WriteFile("/usr/kivo/etc/kivodyo/ha.conf", "sn0=\"X\"\nsn1=\"Y\"\n");
  EXPECT_EQ(DYOWakeUpRemote(), -1);
}

}  // namespace
