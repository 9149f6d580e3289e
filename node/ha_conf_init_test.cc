// The installer's ha.conf initialisers: a new file with the node's identity
// appears whole or not at all, an existing one is never overwritten, and a
// migration swaps the identity while the monitored lists stay.
#include "node/ha_conf_init.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/str_list.h"
#include "core/testing/node_files.h"
#include "node/ha_conf_seed.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::haconf::CreateConf;
using dyo::haconf::MacSource;
using dyo::haconf::MigrateConf;
using dyo::testing::NodeFiles;
using dyo::testing::TempRoot;

constexpr char kConf[] = "/usr/kivo/etc/kivodyo/ha.conf";
constexpr char kConfDir[] = "/usr/kivo/etc/kivodyo";
constexpr char kAbsent[] = "<absent>";
constexpr char kSn[] = "SNINST0001";
constexpr char kCustomSn[] = "CUSTOM0001";

// `count` addresses: the heartbeat port's, then one per data port.
std::vector<std::string> Addresses(int count) {
  std::vector<std::string> macs;
  for (int i = 0; i < count; ++i) {
    char mac[18];
    std::snprintf(mac, sizeof mac, "00:11:32:cc:00:%02x", static_cast<unsigned char>(i));
    macs.push_back(mac);
  }
  return macs;
}

MacSource Ports(int count) {
  return [count] { return std::optional<std::string>(dyo::JoinText(Addresses(count))); };
}

std::string Repeated(const char* item, int count) {
  return dyo::JoinText(std::vector<std::string>(static_cast<size_t>(count), item));
}

class HaConfInit : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.StartManager();
    node_.SetSerial(kSn);
    node_.SetCustomSerial(kCustomSn);
    root_.MakeDir(kConfDir);
  }
  // The names in ha.conf's directory.
  std::vector<std::string> ConfDirEntries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(root_.Path(kConfDir)))
      names.push_back(e.path().filename().string());
    return names;
  }
  // The node's identity as the pair's and node 0's, with `macs` addresses.
  void ExpectIdentity(int macs) const {
    for (const char* key : {"sn_ha", "sn0"}) EXPECT_EQ(node_.Conf(key), kSn) << key;
    for (const char* key : {"sn_ha_custom", "sn0_custom"}) EXPECT_EQ(node_.Conf(key), kCustomSn) << key;
    const std::string list = dyo::JoinText(Addresses(macs));
    for (const char* key : {"mac_all_ha", "mac_all0"}) EXPECT_EQ(node_.Conf(key), list) << key;
  }
  bool LogHas(const std::string& text) const { return root_.Log().find(text) != std::string::npos; }

  TempRoot root_;
  NodeFiles node_{root_};
};

TEST_F(HaConfInit, NewFileHoldsTheIdentityAndMonitorsNothing) {
  ASSERT_EQ(CreateConf(kConf, Ports(4)), 0) << root_.Log();
  ExpectIdentity(4);
  EXPECT_EQ(node_.Conf("monitor_if"), Repeated("no", 9));
  EXPECT_EQ(node_.Conf("monitor_service"), Repeated("no", 16));
  // Quoted like every value of ha.conf, and readable by every node process.
  EXPECT_NE(root_.ReadFile(kConf).find("sn_ha=\"" + std::string(kSn) + "\"\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(root_.Path(kConf).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(ConfDirEntries(), std::vector<std::string>{"ha.conf"}) << "no temporary file left";
}

// More ports than the value holds: whole addresses only, the trailing ones
// dropped with a warning.
TEST_F(HaConfInit, TenAddressesKeepNineWholeOnes) {
  ASSERT_EQ(CreateConf(kConf, Ports(10)), 0) << root_.Log();
  ExpectIdentity(9);
  EXPECT_LT(node_.Conf("mac_all_ha").size(), static_cast<size_t>(DYO_CONF_MAC_ALL_SIZE));
  EXPECT_TRUE(LogHas("MAC list full, 1 of 10 addresses left out"));
}

// Any failure while the new file is built leaves no ha.conf (nor a part of
// one) behind, so the installation can run again.
TEST_F(HaConfInit, FailedCreationLeavesNothingAndCanRunAgain) {
  const struct {
    const char* name;
    const char* remove;  // kernel entry taken away, or nullptr
    bool macs;           // the MAC list can be built
    const char* message;
  } cases[] = {
      {"no serial", "/proc/sys/kernel/kivo_serial", true, "Failed to get local sn"},
      {"no custom serial", "/proc/sys/kernel/kivo_custom_serial", true, "Failed to get local sn"},
      {"no MAC list", nullptr, false, "Failed to get mac address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    node_.SetSerial(kSn);
    node_.SetCustomSerial(kCustomSn);
    if (c.remove != nullptr) std::remove(root_.Path(c.remove).c_str());
    const MacSource none = [] { return std::optional<std::string>(); };
    EXPECT_EQ(CreateConf(kConf, c.macs ? Ports(4) : none), -1);
    EXPECT_TRUE(LogHas(c.message));
    EXPECT_TRUE(LogHas("Failed to initial conf sn and mac"));
    EXPECT_TRUE(ConfDirEntries().empty());
  }
  // The export builds the list from the node's ports; this test's network has
  // no "mon.hb0".
  EXPECT_EQ(KIVODYOInitialHAConf(kConf), -1);
  EXPECT_TRUE(ConfDirEntries().empty());

  node_.SetSerial(kSn);
  node_.SetCustomSerial(kCustomSn);
  ASSERT_EQ(CreateConf(kConf, Ports(4)), 0) << root_.Log();
  ExpectIdentity(4);
}

TEST_F(HaConfInit, RefusesAnExistingFileABadPathAndABusyLock) {
  root_.WriteFile(kConf, "sn0=\"OTHER\"\n");
  EXPECT_EQ(CreateConf(kConf, Ports(4)), -1);
  EXPECT_TRUE(LogHas("ERROR: call initialize HA Conf when ha.conf exist."));
  EXPECT_EQ(root_.ReadFile(kConf), "sn0=\"OTHER\"\n");

  EXPECT_EQ(KIVODYOInitialHAConf(nullptr), -1);
  EXPECT_EQ(KIVODYOInitialHAConfForMigrate(nullptr), -1);
  EXPECT_TRUE(LogHas("Error parameter"));

  std::remove(root_.Path(kConf).c_str());
  FILE* held = nullptr;
  ASSERT_EQ(DYOFileLock(DYO_LOCK_HA_CONF, 0, &held), 0);
  EXPECT_EQ(CreateConf(kConf, Ports(4)), -1);
  EXPECT_EQ(MigrateConf(kConf, Ports(4)), -1);
  EXPECT_TRUE(LogHas("Failed to get file lock for ha.sconf"));
  EXPECT_FALSE(root_.Exists(kConf));
  DYOFileUnlock(&held);
}

// A migrated node drops the partner's identity and the old pair's, writes its
// own; the monitored lists and other keys stay, and the cached identity
// follows the file.
TEST_F(HaConfInit, MigrationSwapsTheIdentityAndKeepsTheMonitoredLists) {
  const std::string monitor_if = "yes,no,yes,no,no,no,no,no,no";
  const std::string monitor_service = "yes,no,yes,no,yes";
  for (const auto& [key, value] :
       std::vector<std::pair<const char*, std::string>>{{"sn_ha", "OLDPAIR"},
                                                        {"sn0", "OLDLEFT"},
                                                        {"sn1", "PARTNER"},
                                                        {"sn_ha_custom", "OLDC"},
                                                        {"sn0_custom", "OLDC0"},
                                                        {"sn1_custom", "PARTNERC"},
                                                        {"mac_all_ha", "aa"},
                                                        {"mac_all0", "bb"},
                                                        {"mac_all1", "cc"},
                                                        {"monitor_if", monitor_if},
                                                        {"monitor_service", monitor_service},
                                                        {"if_all", "eth0,eth1"}})
    node_.SetConf(key, value);
  ASSERT_EQ(DYOPrepareCachedConf(), 0);

  ASSERT_EQ(MigrateConf(kConf, Ports(4)), 0) << root_.Log();
  ExpectIdentity(4);
  for (const char* key : {"sn1", "sn1_custom", "mac_all1"}) EXPECT_EQ(node_.Conf(key), kAbsent) << key;
  EXPECT_EQ(node_.Conf("monitor_if"), monitor_if);
  EXPECT_EQ(node_.Conf("monitor_service"), monitor_service);
  EXPECT_EQ(node_.Conf("if_all"), "eth0,eth1");
  char sn[DYO_CONF_SN_SIZE] = {};
  ASSERT_EQ(DYOGetHAConf(DYO_NODE_HA, DYO_CONF_SN, sn, sizeof sn), 1);
  EXPECT_STREQ(sn, kSn) << "not the stale cached serial";
}

TEST_F(HaConfInit, MigrationNeedsAnExistingFile) {
  EXPECT_EQ(MigrateConf(kConf, Ports(4)), -1);
  EXPECT_TRUE(LogHas("ERROR: call initialize HA Conf when ha.conf exist."));
  EXPECT_TRUE(ConfDirEntries().empty());
}

}  // namespace
