// The monitored interfaces around a bonding and on the reset button, on the
// active node whose ha.conf holds them.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/testing/node_files.h"
#include "node/handler_record_testing.h"
#include "node/mgr_handlers.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::testing::From;
using dyo::testing::Msg;

// The handler keeps the list here; it lies outside /tmp/dyo, so a manager restart does not clear
// it.
constexpr char kBackup[] = "/var/run/dyo_backup_conf_monitor_if";
// Entry i+1 stands for interface i (eth0 is entry 1, eth7 is entry 8), so nine entries cover eth0
// to eth7.
constexpr char kBefore[] = "yes,yes,yes,no,yes,no,no,no,no";

class BondingHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    files_.StartManager();
    // The backup file goes into /var/run, which the temporary root does not have on its own.
    root_.MakeDir("/var/run");
    files_.SetSerial(dyo::testing::kNodeSerial);
    files_.SetConf("monitor_if", kBefore);
    dyo::testing::Roles(DYO_ROLE_ACTIVE, DYO_ROLE_PASSIVE);
  }
  static std::string List() {
    char buf[256] = {};
    // "(absent)" makes an unreadable list fail the comparison instead of reading as an empty text.
    return DYOGetHAConf(DYO_NODE_HA, DYO_CONF_MONITOR_IF, buf, sizeof buf) == 1 ? buf : "(absent)";
  }
  static int Bond(const std::string& names) {
    DYO_MSG m = Msg(DYOCmd::Bonding, From::kOrigin);
    // Copied without a NUL: the handler bounds the names by dataSize with strnlen.
    std::memcpy(m.data, names.data(), names.size());
    m.dataSize = static_cast<uint32_t>(names.size());
    return DYOHandleBonding(&m);
  }
  // `size` lets a test send a notice whose size is not the 4 bytes the handler requires.
  static int Done(int32_t ok, uint32_t size = sizeof(int32_t)) {
    DYO_MSG m = Msg(DYOCmd::BondingDone, From::kOrigin);
    std::memcpy(m.data, &ok, sizeof ok);
    m.dataSize = size;
    return DYOHandleBondingDone(&m);
  }
  std::string Backup() const { return root_.ReadFile(kBackup); }

  dyo::testing::TempRoot root_;
  dyo::testing::NodeFiles files_{root_};
};

TEST_F(BondingHandlers, BondedInterfacesStopBeingMonitoredUntilAFailedBondingPutsThemBack) {
  // eth0 and eth1 are entries 1 and 2: "yes,yes,yes,…" becomes "yes,no,no,…".
  ASSERT_EQ(Bond("eth0,eth1"), 0);
  EXPECT_EQ(List(), "yes,no,no,no,yes,no,no,no,no");
  EXPECT_EQ(Backup(), std::string("monitor_if=\"") + kBefore + "\"\n");
  ASSERT_EQ(Done(0), 0);
  EXPECT_EQ(List(), kBefore);
  EXPECT_FALSE(root_.Exists(kBackup));
}

TEST_F(BondingHandlers, ASucceededBondingKeepsTheReducedList) {
  // eth3 is entry 4, the only "yes" among entries 3 to 5.
  ASSERT_EQ(Bond("eth3"), 0) << root_.Log();
  ASSERT_EQ(Done(1), 0);
  EXPECT_EQ(List(), "yes,yes,yes,no,no,no,no,no,no");
  EXPECT_FALSE(root_.Exists(kBackup));
}

// A second bonding before the first is done must not take the reduced list
// for the one to put back.
TEST_F(BondingHandlers, ASecondBondingKeepsTheFirstSavedList) {
  ASSERT_EQ(Bond("eth0"), 0);
  ASSERT_EQ(Bond("eth1"), 0);
  EXPECT_EQ(List(), "yes,no,no,no,yes,no,no,no,no");
  ASSERT_EQ(Done(0), 0);
  EXPECT_EQ(List(), kBefore);
}

// A manager restart clears /tmp/dyo; the kept list is elsewhere.
TEST_F(BondingHandlers, TheKeptListSurvivesAManagerRestart) {
  ASSERT_EQ(Bond("eth0"), 0);
  std::filesystem::remove_all(root_.Path("/tmp/dyo"));
  files_.StartManager();
  // ha.status lived under /tmp/dyo, so the roles are gone and must be set again.
  dyo::testing::Roles(DYO_ROLE_ACTIVE, DYO_ROLE_PASSIVE);
  ASSERT_EQ(Done(0), 0);
  EXPECT_EQ(List(), kBefore);
}

TEST_F(BondingHandlers, NamesOutsideTheListChangeNothing) {
  // Interface 7 is the list's last entry (8); interface 8 would be entry 9.
  for (const char* names : {"eth8", "eth0,eth8", "bond0", "lo", "", "eth0,,eth1", "eth-1"}) {
    EXPECT_EQ(Bond(names), -1) << names;
    EXPECT_EQ(List(), kBefore) << names;
    EXPECT_FALSE(root_.Exists(kBackup)) << names;
  }
  // eth7 is a valid name, so the call succeeds even though nothing changes.
  EXPECT_EQ(Bond("eth7"), 0);
  EXPECT_EQ(List(), kBefore);  // entry 8 was already "no"
}

TEST_F(BondingHandlers, ADoneNoticeNeedsItsFlagAndAFailedOneAKeptList) {
  ASSERT_EQ(Bond("eth0"), 0);
  // A size mismatch returns before the backup is looked at.
  EXPECT_EQ(Done(0, 3), -1);
  EXPECT_TRUE(root_.Exists(kBackup)) << "a malformed notice dropped the kept list";
  ASSERT_EQ(Done(1), 0);
  EXPECT_EQ(Done(0), -1) << "nothing kept to put back";
  EXPECT_EQ(List(), "yes,no,yes,no,yes,no,no,no,no");
}

// Only the active node changes ha.conf: the kept list stays for another try.
TEST_F(BondingHandlers, AListThatCannotBePutBackStaysKept) {
  ASSERT_EQ(Bond("eth0"), 0);
  // As passive, the write to ha.conf fails, and BondingDone returns before it removes the backup.
  dyo::testing::Roles(DYO_ROLE_PASSIVE, DYO_ROLE_ACTIVE);
  EXPECT_EQ(Done(0), -1);
  EXPECT_TRUE(root_.Exists(kBackup));
  dyo::testing::Roles(DYO_ROLE_ACTIVE, DYO_ROLE_PASSIVE);
  EXPECT_EQ(Done(0), 0);
  EXPECT_EQ(List(), kBefore);
}

TEST_F(BondingHandlers, TheResetButtonStopsMonitoringEveryInterface) {
  DYO_MSG m = Msg(DYOCmd::ResetButtonPress, From::kOrigin);
  ASSERT_EQ(DYOHandleResetButtonPress(&m), 0);
  EXPECT_EQ(List(), "no,no,no,no,no,no,no,no,no");
}

}  // namespace
