/*
 * Tests the node facts, event filters, flash-mode power requests, healthy status, system-disk
 * list, upgrade, partner shutdown and forwarded requests against a temporary root with prepared
 * node files. Each test starts from CoreQueriesTest::SetUp, and files and statuses are set through
 * root_ and node_ before each call. Tests that reach the manager first require private IPC and
 * start a FakeManager. The FakeManager records each request and answers by command number, as set
 * up with On. Requests sent without waiting are awaited with WaitFor before Seen is read, because
 * they may arrive after the call returns.
 */
#include "core/core_queries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/dyo_types.h"
#include "core/testing/fake_manager.h"
#include "core/testing/node_files.h"
#include "platform/testing/ipc_namespace.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::testing::FakeManager;
using dyo::testing::FakeReply;
using dyo::testing::NodeFiles;
using dyo::testing::TempRoot;
using dyo::testing::WaitFor;

// root_ is declared before node_ on purpose: node_ is built from root_, and members are built in
// declaration order.
class CoreQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // /tmp is created first because the flash-mode, healthy-status and upgrade calls write their
    // flag and backup files under /tmp/dyo.
    root_.MakeDir("/tmp");
    node_.ReadyForRequests("NODE0001");
  }
  // A stand-in for a file tool that runs the real one.
  void StandIn(const char* tool) {
    const std::string body = std::string("#!/bin/sh\nexec ") + tool + " \"$@\"\n";
    root_.WriteFile(tool, body);
    chmod(root_.Path(tool).c_str(), 0755);
  }
  TempRoot root_;
  NodeFiles node_{root_};
};

TEST_F(CoreQueriesTest, SystemVersion) {
  int version = 0;
  // With no VERSION file under the temp root yet, reading the major version fails and the call
  // returns -1.
  EXPECT_EQ(GetSysVersion(&version), -1);
  root_.WriteFile("/etc.defaults/VERSION", "majorversion=\"6\"\nminorversion=\"2\"\n");
  ASSERT_EQ(GetSysVersion(&version), 0);
  // majorversion 6 and minorversion 2 combine as 6 * 100 + 2 = 602.
  EXPECT_EQ(version, 602);
  EXPECT_EQ(GetSysVersion(nullptr), -1);
}

TEST_F(CoreQueriesTest, PairSerialFallsBackToTheNodeSerial) {
  char buf[36];
  // sn_ha is not set yet, so the pair serial falls back to the node's original serial, NODE0001.
  ASSERT_EQ(KIVODYOGetSerialNumber(0, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "NODE0001");
  node_.SetConf("sn_ha", "PAIR0001");
  ASSERT_EQ(KIVODYOGetSerialNumber(0, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "PAIR0001");
  node_.SetCustomSerial("CUST");
  ASSERT_EQ(KIVODYOGetSerialNumber(1, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "CUST");
  // With sn0 and sn1 set, the partner's serial read from the HA conf comes out as PARTNER1.
  node_.SetConf("sn0", "NODE0001");
  node_.SetConf("sn1", "PARTNER1");
  ASSERT_EQ(DYOGetRemoteSerialNumber(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "PARTNER1");
}

TEST_F(CoreQueriesTest, MacByIndex) {
  node_.SetConf("mac_all_ha", "00:11:22:33:44:55,66:77:88:99:AA:BB");
  char buf[32];
  ASSERT_EQ(KIVODYOGetMac(1, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "66:77:88:99:AA:BB");
  // The list holds only two entries, so index 2 is out of range, and -1 is refused before any
  // lookup.
  EXPECT_EQ(KIVODYOGetMac(2, buf, sizeof buf), -1);
  EXPECT_EQ(KIVODYOGetMac(-1, buf, sizeof buf), -1);
  char small[8];
  // A 17-character MAC plus its NUL does not fit in 8 bytes, so CopyOut refuses it.
  EXPECT_EQ(KIVODYOGetMac(0, small, sizeof small), -1);
}

TEST_F(CoreQueriesTest, EventFilters) {
  // Both ends of the range are included, as are two ids from the system list.
  for (uint64_t id : {0x13450001ull, 0x13450022ull, 0x1110000Aull, 0x11600052ull})
    EXPECT_TRUE(DYOIsClusterLogEvent(id));
  // The ids just outside each end of the range are refused, as is an id that is not in the list.
  for (uint64_t id : {0x13450000ull, 0x13450023ull, 0x11600053ull}) EXPECT_FALSE(DYOIsClusterLogEvent(id));
  EXPECT_TRUE(DYOIsHardwareNotification("EboxLinkFail"));
  // The comparison is case-sensitive, and a null name counts as no match.
  EXPECT_FALSE(DYOIsHardwareNotification("eboxlinkfail"));
  EXPECT_FALSE(DYOIsHardwareNotification(nullptr));
}

TEST_F(CoreQueriesTest, FlashModeRebootOnlyWhenNotActive) {
  node_.SetLocalRole(DYO_ROLE_ACTIVE);
  // The active role is refused, and no flag file is left behind.
  EXPECT_EQ(DYOFlashModeReboot(), -1);
  EXPECT_EQ(DYOFlashModePoweroff(), -1);
  EXPECT_FALSE(root_.Exists("/tmp/dyo/reboot"));
  node_.SetLocalRole(DYO_ROLE_PASSIVE);
  // With the passive role, the manager that SetUp's node files make appear to run lets the passive
  // variant touch the reboot flag.
  EXPECT_EQ(KIVODYOPassiveReboot(), 0);
  EXPECT_TRUE(root_.Exists("/tmp/dyo/reboot"));
  EXPECT_EQ(DYOFlashModePoweroff(), 0);
  EXPECT_TRUE(root_.Exists("/tmp/dyo/poweroff"));
}

TEST_F(CoreQueriesTest, HealthyStatusText) {
  char text[16];
  // No healthy_status is stored yet, so the status read fails and its -1 is passed on.
  EXPECT_EQ(DYOGetHealthyStatusText(text, sizeof text), -1);
  struct Case {
    const char* word;
    const char* want;
  } const cases[] = {{"0", "healthy"}, {"8", "error"}, {"1", "warning"}, {"65536", "healthy"}};
  for (const Case& c : cases) {
    node_.SetStatus("healthy_status", c.word);
    ASSERT_EQ(DYOGetHealthyStatusText(text, sizeof text), 0);
    EXPECT_STREQ(text, c.want) << c.word;
  }
  // A null out pointer gives -2, which is kept apart from the -1 for a missing or unreadable
  // value.
  EXPECT_EQ(DYOGetHealthyStatus(nullptr), -2);
}

TEST_F(CoreQueriesTest, SystemDiskListOnlyOnActive) {
  KLIBC_SZLIST* list = KLIBCSzListAlloc(512);
  node_.SetLocalRole(DYO_ROLE_PASSIVE);
  // The passive role is refused before the list is looked at.
  EXPECT_EQ(KIVODYOGetSystemDiskList(list), -1);
  node_.SetLocalRole(DYO_ROLE_ACTIVE);
  KLIBCSzListPush(list, "sda");
  KLIBCSzListPush(list, "sdb");
  ASSERT_EQ(KIVODYOSetSystemDiskList(list), 0);
  EXPECT_EQ(node_.Status("system_disk_list"), "sda,sdb");
  // The list is emptied first, so the count of 2 can only come from the stored "sda,sdb".
  KLIBCSzListRemoveAll(list);
  ASSERT_EQ(KIVODYOGetSystemDiskList(list), 0);
  EXPECT_EQ(KLIBCSzListCount(list), 2);
  KLIBCSzListFree(list);
}

// A refused or failed upgrade request leaves the boot-device version as it was.
TEST_F(CoreQueriesTest, UpgradeRefusedOrFailedKeepsTheFlashVersion) {
  DYO_REQUIRE_PRIVATE_IPC();
  // Both tools are stood in because the flash-version backup and restore run /bin/cp and /bin/mv
  // through RootPath.
  StandIn("/bin/cp");
  StandIn("/bin/mv");
  root_.WriteFile("/.flash_version", "flash_version=\"1.0\"\n");
  // The partner is seen by the expander heartbeat but not by the network, so DYOUpgrade returns
  // -2. It does so before the version file is touched and before anything is sent.
  node_.SetStatus("is_remote_alive_by_expander_hb", "yes");
  node_.SetStatus("is_remote_alive_by_net", "no");
  FakeManager mgr;
  EXPECT_EQ(KIVODYOUpgrade("2.0"), -2);
  EXPECT_EQ(root_.ReadFile("/.flash_version"), "flash_version=\"1.0\"\n");
  EXPECT_EQ(mgr.SeenCount(), 0u);

  node_.SetStatus("is_remote_alive_by_net", "yes");
  // The reply set for command 17 makes the send fail, so the backup is moved back and the file
  // keeps 1.0.
  mgr.On(17, {FakeReply::Mode::kAnswer, 0, "", -1, {}});
  EXPECT_EQ(KIVODYOUpgrade("2.0"), -1);
  EXPECT_EQ(root_.ReadFile("/.flash_version"), "flash_version=\"1.0\"\n");

  // On success the file keeps 2.0. The record carries needUpdateFlash 1 and updateType 1 from
  // KIVODYOUpgrade, and the node's original serial.
  mgr.On(17, {FakeReply::Mode::kAnswer, 1, "", -1, {}});
  EXPECT_EQ(KIVODYOUpgrade("2.0"), 0);
  EXPECT_EQ(root_.ReadFile("/.flash_version"), "flash_version=\"2.0\"\n");
  const auto seen = mgr.Seen().back();
  ASSERT_EQ(seen.data.size(), sizeof(DYO_UPGRADE_INFO));
  DYO_UPGRADE_INFO record;
  std::memcpy(&record, seen.data.data(), sizeof record);
  EXPECT_EQ(record.needUpdateFlash, 1);
  EXPECT_EQ(record.updateType, 1);
  EXPECT_STREQ(record.activeSn, "NODE0001");
  EXPECT_STREQ(record.version, "2.0");
  mgr.On(18, {FakeReply::Mode::kAnswer, 1, "", -1, {}});
  // The failure notice moves the backup back over the file, so 1.0 returns.
  EXPECT_EQ(KIVODYOUpgradeFail(), 0);
  EXPECT_EQ(root_.ReadFile("/.flash_version"), "flash_version=\"1.0\"\n");
}

TEST_F(CoreQueriesTest, HealthyStatusWaitGivesUpWhenTheEvaluationNeverEnds) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  uint32_t word = 0;
  // The fake manager never finishes the evaluation, so the done flag never appears. After every
  // look the call gives -1, and the need-update flag is left in place.
  EXPECT_EQ(DYOCheckHealthyStatus(&word), -1);
  ASSERT_TRUE(WaitFor([&] { return mgr.SeenCount() == 1; }));
  EXPECT_EQ(mgr.Seen()[0].commandType, 63u);
  EXPECT_TRUE(root_.Exists("/tmp/dyo/.dyo.healthy.status.need.update"));
}

TEST_F(CoreQueriesTest, ShutdownOfAPartnerAlreadyGoneSendsNothing) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  node_.SetLocalRole(DYO_ROLE_ACTIVE);
  // No heartbeat reports the partner, so nothing is sent and the first look of the wait already
  // succeeds.
  EXPECT_EQ(KIVODYOShutdownRemoteAndWaitDisconnectedOnActive(), 0);
  node_.SetStatus("is_remote_alive_by_net", "yes");
  // The partner is now seen by the network, so command 14 is sent. It stays seen through every
  // look, which gives -4.
  EXPECT_EQ(KIVODYOShutdownRemoteAndWaitDisconnectedOnActive(), -4);
  ASSERT_TRUE(WaitFor([&] { return mgr.SeenCount() == 1; }));
  EXPECT_EQ(mgr.Seen()[0].commandType, 14u);
  node_.SetLocalRole(DYO_ROLE_PASSIVE);
  // The role check fails with -1, after the model and manager checks.
  EXPECT_EQ(KIVODYOShutdownRemoteAndWaitDisconnectedOnActive(), -1);
}

TEST_F(CoreQueriesTest, ForwardedRequestsCarryTheirPayload) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  DYO_LOG_RECORD log{};
  log.eventId = 0x13450001;
  EXPECT_EQ(KIVODYOSendLogToRemote(log), 0);
  root_.WriteFile("/etc/kivoinfo.conf", "buzzeroffcfg=\"on\"\n");
  EXPECT_EQ(KIVODYOSendBuzzerOffCfgToRemote(), 0);
  // A size of 0 is refused before sending, so only the log record and the buzzer setting reach the
  // manager.
  EXPECT_EQ(KIVODYORemoteFanAdjust("x", 0), -1);
  ASSERT_TRUE(WaitFor([&] { return mgr.SeenCount() == 2; }));
  EXPECT_EQ(mgr.Seen()[0].data.size(), sizeof(DYO_LOG_RECORD));
  // The buzzer setting goes out as its two characters, without a NUL.
  EXPECT_EQ(mgr.Seen()[1].data, "on");
}

// The fan mode goes out as its text in exactly the 4 bytes the partner
// takes, and text that is not a mode is never sent.
TEST_F(CoreQueriesTest, FanModeIsSentInFourBytesOnlyWhenItIsAMode) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  // The embedded-NUL cases show that parsing stops at the first NUL within the given size.
  const struct {
    std::string text;  // the caller's bytes, NUL included when given
    bool sent;
  } cases[] = {
      {"0", true},
      {"1", true},
      {std::string("2\0", 2), true},
      {"3", false},
      {"-1", false},
      {"10", false},
      {"1x", false},
      {" 1", false},
      {std::string("\0"
                   "1",
                   2),
       false},
  };
  std::vector<std::string> want;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(KIVODYORemoteFanAdjust(c.text.data(), static_cast<int>(c.text.size())), c.sent ? 0 : -1);
    // The expected payload is the mode's digit followed by three NUL bytes, 4 bytes in all.
    if (c.sent) want.push_back(std::string(1, c.text[0]) + std::string(3, '\0'));
  }
  // Only accepted modes reach the manager, in the order they were sent.
  ASSERT_TRUE(WaitFor([&] { return mgr.SeenCount() == want.size(); }));
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(mgr.Seen()[i].commandType, 45u);
    EXPECT_EQ(mgr.Seen()[i].data, want[i]);
  }
}

}  // namespace
