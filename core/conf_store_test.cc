/*
 * Tests the HA configuration store's C calls against a temporary root whose node files the
 * NodeFiles helper writes. Each test starts with a running manager, a local serial of LEFT01, and
 * ha.conf naming LEFT01 as sn0 and RIGHT01 as sn1, so the local node is the left one. The cases
 * cover how a node type and key id map to an ha.conf key name, reads through ha.info.cache, writes
 * gated by role and the change flag they raise, the sync record passed between active and passive
 * nodes, and the monitored-service list.
 */
#include "core/conf_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/dyo_types.h"
#include "core/testing/node_files.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::testing::NodeFiles;
using dyo::testing::TempRoot;

// The cache that DYOGetHAConf consults before ha.conf. Tests read and overwrite it through root_
// to see which source answered.
constexpr const char* kCache = "/tmp/dyo/ha.info.cache";
constexpr const char* kConf = "/usr/kivo/etc/kivodyo/ha.conf";

class ConfStoreTest : public ::testing::Test {
 protected:
  // Builds the default left-node layout that most cases rely on. Tests that need another layout
  // overwrite the serial or the sn keys after this runs.
  void SetUp() override {
    node_.StartManager();
    node_.SetSerial("LEFT01");
    node_.SetConf("sn0", "LEFT01");
    node_.SetConf("sn1", "RIGHT01");
  }
  // Lets a test compare a single string. It returns the value when DYOGetHAConf returns 1, and
  // otherwise the return code in angle brackets, such as "<0>" for a key with no value or "<-1>"
  // on an error.
  std::string Get(int nodeType, int keyId) {
    char buf[256] = {};
    const int got = DYOGetHAConf(nodeType, keyId, buf, sizeof buf);
    return got == 1 ? std::string(buf) : "<" + std::to_string(got) + ">";
  }

  // Declared before node_ so it is constructed first, since members initialise in declaration
  // order and node_ is built from a reference to it.
  TempRoot root_;
  NodeFiles node_{root_};
};

// Local and remote map to the "0" or "1" keys by where the own serial appears. As LEFT01, local
// gives sn0 and remote gives sn1. As RIGHT01 the sides swap, so local MAC_ALL gives mac_all1. A
// serial found in neither sn key, or an empty layout, gives null.
TEST_F(ConfStoreTest, KeyForEachNodeFollowsTheLeftNodeDecision) {
  struct Case {
    const char* own;
    const char* sn0;
    const char* sn1;
    int node;
    int key;
    const char* want;  // null: refused
  } const cases[] = {
      {"LEFT01", "LEFT01", "RIGHT01", DYO_NODE_LOCAL, DYO_CONF_SN, "sn0"},
      {"LEFT01", "LEFT01", "RIGHT01", DYO_NODE_REMOTE, DYO_CONF_SN, "sn1"},
      {"LEFT01", "LEFT01", "RIGHT01", DYO_NODE_REMOTE, DYO_CONF_MAC_ALL, "mac_all1"},
      {"LEFT01", "LEFT01", "RIGHT01", DYO_NODE_LOCAL, DYO_CONF_SN_CUSTOM, "sn0_custom"},
      {"RIGHT01", "LEFT01", "RIGHT01", DYO_NODE_LOCAL, DYO_CONF_MAC_ALL, "mac_all1"},
      {"RIGHT01", "LEFT01", "RIGHT01", DYO_NODE_REMOTE, DYO_CONF_SN, "sn0"},
      // Listed twice: "sn1" is compared first, so this node is the right one.
      {"TWICE", "TWICE", "TWICE", DYO_NODE_LOCAL, DYO_CONF_SN, "sn1"},
      {"OTHER", "LEFT01", "RIGHT01", DYO_NODE_LOCAL, DYO_CONF_SN, nullptr},
      {"OTHER", "LEFT01", "RIGHT01", DYO_NODE_REMOTE, DYO_CONF_MAC_ALL, nullptr},
      {"", "", "", DYO_NODE_LOCAL, DYO_CONF_SN, nullptr},
  };
  // Each case rewrites the serial and both sn keys before the lookup, so no case depends on the
  // one before it.
  for (const Case& c : cases) {
    node_.SetSerial(c.own);
    node_.SetConf("sn0", c.sn0);
    node_.SetConf("sn1", c.sn1);
    const char* got = DYOGetConfKey(c.node, c.key);
    // Labels any failure with the own serial, node type and key id of the case.
    SCOPED_TRACE(std::string(c.own) + " node " + std::to_string(c.node) + " key " + std::to_string(c.key));
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr);
    } else {
      // ASSERT stops this case before EXPECT_STREQ could be handed a null pointer.
      ASSERT_NE(got, nullptr);
      EXPECT_STREQ(got, c.want);
    }
  }
}

// The file now holds only sn1, and the lookup returns null because no sn0 is present.
TEST_F(ConfStoreTest, KeyLookupWithoutLeftNodeSerialFails) {
  root_.WriteFile(kConf, "sn1=\"RIGHT01\"\n");
  EXPECT_EQ(DYOGetConfKey(DYO_NODE_LOCAL, DYO_CONF_SN), nullptr);
}

// if_all and monitor_service resolve only for DYO_NODE_HA. All three pair keys give null for
// either single node. Key ids 6 and -1 give null even for the pair.
TEST_F(ConfStoreTest, PairOnlyKeysAreRefusedForANode) {
  EXPECT_STREQ(DYOGetConfKey(DYO_NODE_HA, DYO_CONF_IF_ALL), "if_all");
  EXPECT_STREQ(DYOGetConfKey(DYO_NODE_HA, DYO_CONF_MONITOR_SERVICE), "monitor_service");
  for (int key : {DYO_CONF_MONITOR_IF, DYO_CONF_IF_ALL, DYO_CONF_MONITOR_SERVICE}) {
    EXPECT_EQ(DYOGetConfKey(DYO_NODE_LOCAL, key), nullptr) << key;
    EXPECT_EQ(DYOGetConfKey(DYO_NODE_REMOTE, key), nullptr) << key;
  }
  EXPECT_EQ(DYOGetConfKey(DYO_NODE_HA, 6), nullptr);
  EXPECT_EQ(DYOGetConfKey(DYO_NODE_HA, -1), nullptr);
}

// The first read of the pair serial finds sn_ha in ha.conf and also writes it into the cache.
// Overwriting the cache with CACHED then shows that the cache is read first.
TEST_F(ConfStoreTest, CachedReadFillsTheCacheFromHaConf) {
  node_.SetConf("sn_ha", "PAIR01");
  EXPECT_EQ(Get(DYO_NODE_HA, DYO_CONF_SN), "PAIR01");
  EXPECT_NE(root_.ReadFile(kCache).find("sn_ha=\"PAIR01\""), std::string::npos);
  // The cache answers first.
  root_.WriteFile(kCache, "sn_ha=\"CACHED\"\n");
  EXPECT_EQ(Get(DYO_NODE_HA, DYO_CONF_SN), "CACHED");
  // sn_ha_custom has no value here, so the call returns 0 rather than -1.
  EXPECT_EQ(Get(DYO_NODE_HA, DYO_CONF_SN_CUSTOM), "<0>");
}

// mac_all1 is the remote key because the local node is the left one.
TEST_F(ConfStoreTest, ReadsErrorsAndPerNodeValues) {
  node_.SetConf("mac_all1", "00:11:22:33:44:55");
  EXPECT_EQ(Get(DYO_NODE_REMOTE, DYO_CONF_MAC_ALL), "00:11:22:33:44:55");
  EXPECT_EQ(Get(DYO_NODE_LOCAL, DYO_CONF_SN), "LEFT01");
  // Four bytes cannot hold "LEFT01" and its NUL (7 bytes), so the read fails with -1 instead of
  // truncating.
  char small[4];
  EXPECT_EQ(DYOGetHAConf(DYO_NODE_LOCAL, DYO_CONF_SN, small, sizeof small), -1);
  EXPECT_EQ(DYOGetHAConf(DYO_NODE_LOCAL, DYO_CONF_SN, nullptr, 10), -1);
  // For a single node, a pair-only key is an error (-1), whereas DYOGetConfKey reports it as null.
  EXPECT_EQ(DYOGetHAConf(DYO_NODE_LOCAL, DYO_CONF_MONITOR_IF, small, sizeof small), -1);
}

// For every role other than active, the set returns -1, ha.conf stays byte-for-byte the same and
// the change flag stays down.
TEST_F(ConfStoreTest, SetOnANodeThatIsNotActiveChangesNothing) {
  for (int role : {DYO_ROLE_PASSIVE, DYO_ROLE_UNKNOWN, DYO_ROLE_JUNIOR}) {
    node_.SetLocalRole(role);
    const std::string before = root_.ReadFile(kConf);
    EXPECT_EQ(DYOSetHAConf(DYO_NODE_HA, DYO_CONF_MONITOR_IF, "yes,no"), -1);
    EXPECT_EQ(root_.ReadFile(kConf), before);
    EXPECT_FALSE(DYOIsConfChanged());
  }
}

// On the active node a set writes the value quoted on its own line and raises the change flag
// until DYOCleanConfChangeFlag clears it. Remote SN_CUSTOM lands in sn1_custom because the local
// node is the left one. A pair-only key set for a single node is refused.
TEST_F(ConfStoreTest, SetOnActiveWritesQuotedAndRaisesTheFlag) {
  node_.SetLocalRole(DYO_ROLE_ACTIVE);
  EXPECT_EQ(DYOSetHAConf(DYO_NODE_HA, DYO_CONF_MONITOR_IF, "yes,no"), 0);
  EXPECT_NE(root_.ReadFile(kConf).find("monitor_if=\"yes,no\"\n"), std::string::npos);
  EXPECT_TRUE(DYOIsConfChanged());
  EXPECT_EQ(DYOCleanConfChangeFlag(), 0);
  EXPECT_FALSE(DYOIsConfChanged());
  EXPECT_EQ(DYOSetHAConf(DYO_NODE_REMOTE, DYO_CONF_SN_CUSTOM, "C1"), 0);
  EXPECT_EQ(node_.Conf("sn1_custom"), "C1");
  EXPECT_EQ(DYOSetHAConf(DYO_NODE_LOCAL, DYO_CONF_IF_ALL, "x"), -1);
}

// A cached identity value must not outlive its rewrite.
TEST_F(ConfStoreTest, SetOfACachedKeyDropsTheOldCachedValue) {
  node_.SetLocalRole(DYO_ROLE_ACTIVE);
  struct Case {
    int key;
    const char* name;
  } const cases[] = {
      {DYO_CONF_SN, "sn_ha"}, {DYO_CONF_SN_CUSTOM, "sn_ha_custom"}, {DYO_CONF_MAC_ALL, "mac_all_ha"}};
  // The first Get of each key loads OLD into the cache. The set must drop that cached copy, or the
  // second Get would still return OLD.
  for (const Case& c : cases) {
    node_.SetConf(c.name, "OLD");
    EXPECT_EQ(Get(DYO_NODE_HA, c.key), "OLD");  // now cached
    EXPECT_EQ(DYOSetHAConf(DYO_NODE_HA, c.key, "NEW"), 0);
    EXPECT_EQ(Get(DYO_NODE_HA, c.key), "NEW") << c.name;
  }
}

// The cache is seeded with a stale sn_ha and an unrelated key. After preparing, it holds the
// ha.conf values and neither old line, so it is rebuilt rather than merged.
TEST_F(ConfStoreTest, PrepareCachedConfRebuildsTheCache) {
  root_.WriteFile(kCache, "sn_ha=\"STALE\"\nother=\"x\"\n");
  node_.SetConf("sn_ha", "PAIR01");
  node_.SetConf("mac_all_ha", "AA,BB");
  EXPECT_EQ(DYOPrepareCachedConf(), 0);
  const std::string cache = root_.ReadFile(kCache);
  EXPECT_NE(cache.find("sn_ha=\"PAIR01\""), std::string::npos);
  EXPECT_NE(cache.find("mac_all_ha=\"AA,BB\""), std::string::npos);
  EXPECT_EQ(cache.find("STALE"), std::string::npos);
  EXPECT_EQ(cache.find("other"), std::string::npos);
}

// r{} zeroes the whole record, so every short strcpy leaves its field NUL-terminated within its
// width. valid = 1 is what DYOSetSyncHAConf requires before it accepts the record.
DYO_SYNC_CONF SyncRecord() {
  DYO_SYNC_CONF r{};
  std::strcpy(r.snHa, "PAIR02");
  std::strcpy(r.sn0, "LEFT01");
  std::strcpy(r.sn1, "RIGHT01");
  std::strcpy(r.snHaCustom, "PAIRC");
  std::strcpy(r.sn0Custom, "LC");
  std::strcpy(r.sn1Custom, "RC");
  std::strcpy(r.monitorIf, "yes,no,yes");
  r.valid = 1;
  return r;
}

// On the passive node, filling a record is refused while storing one is accepted. The stored
// record replaces the cached OLD pair serial and leaves the change flag down. On the active node
// the two roles flip.
TEST_F(ConfStoreTest, SyncRecordRoundTripsFromActiveToPassive) {
  node_.SetLocalRole(DYO_ROLE_PASSIVE);
  DYO_SYNC_CONF sent = SyncRecord();
  EXPECT_EQ(DYOGetSyncHAConf(&sent), -1);
  node_.SetConf("sn_ha", "OLD");
  EXPECT_EQ(Get(DYO_NODE_HA, DYO_CONF_SN), "OLD");  // cached
  ASSERT_EQ(DYOSetSyncHAConf(&sent), 0);
  EXPECT_EQ(Get(DYO_NODE_HA, DYO_CONF_SN), "PAIR02");
  EXPECT_EQ(node_.Conf("sn1_custom"), "RC");
  EXPECT_EQ(node_.Conf("monitor_if"), "yes,no,yes");
  EXPECT_FALSE(DYOIsConfChanged());

  node_.SetLocalRole(DYO_ROLE_ACTIVE);
  EXPECT_EQ(DYOSetSyncHAConf(&sent), -1);
  DYO_SYNC_CONF got;
  // Fills the output with a non-zero byte, so a field or valid flag that the call left alone would
  // not pass as written.
  std::memset(&got, 0x55, sizeof got);
  ASSERT_EQ(DYOGetSyncHAConf(&got), 0);
  EXPECT_EQ(got.valid, 1u);
  EXPECT_STREQ(got.snHa, "PAIR02");
  EXPECT_STREQ(got.sn0Custom, "LC");
  EXPECT_STREQ(got.monitorIf, "yes,no,yes");
}

// A record with valid cleared is refused before anything is written, and a null record is refused
// as well.
TEST_F(ConfStoreTest, InvalidSyncRecordWritesNothing) {
  node_.SetLocalRole(DYO_ROLE_PASSIVE);
  DYO_SYNC_CONF r = SyncRecord();
  r.valid = 0;
  const std::string before = root_.ReadFile(kConf);
  EXPECT_EQ(DYOSetSyncHAConf(&r), -1);
  EXPECT_EQ(root_.ReadFile(kConf), before);
  EXPECT_EQ(DYOSetSyncHAConf(nullptr), -1);
}

// Fields from the partner are bounded by their width and may not add lines,
// end a quoted value early or carry control characters.
TEST_F(ConfStoreTest, SyncRecordFieldsThatAreUnterminatedOrUnsafeAreRefused) {
  node_.SetLocalRole(DYO_ROLE_PASSIVE);
  DYO_SYNC_CONF r = SyncRecord();
  std::memset(r.snHa, 'A', sizeof r.snHa);      // no NUL inside the field
  std::strcpy(r.sn1, "RIGHT01\nsn0=\"EVIL\"");  // would add a line
  std::strcpy(r.monitorIf, "yes\rno");
  std::strcpy(r.sn0, "LEFT01\" sn1=\"EVIL");  // would end the quoted value
  std::strcpy(r.sn1Custom, "RC\x1b[2J");      // a control character
  // Gives sn_ha a known value, so the refused snHa field can be seen to leave it in place.
  node_.SetConf("sn_ha", "KEEP");
  // The call still returns 0: each bad field is skipped on its own, and the good fields are
  // written.
  ASSERT_EQ(DYOSetSyncHAConf(&r), 0);
  EXPECT_EQ(node_.Conf("sn_ha"), "KEEP");
  EXPECT_EQ(node_.Conf("sn1"), "RIGHT01");
  EXPECT_EQ(node_.Conf("sn0"), "LEFT01");
  EXPECT_EQ(node_.Conf("monitor_if"), "<absent>");
  EXPECT_EQ(node_.Conf("sn1_custom"), "<absent>");
  EXPECT_EQ(node_.Conf("sn_ha_custom"), "PAIRC");  // the good fields still land
}

// The list is the five names joined by spaces (30 characters). A 10-byte buffer, a null buffer or
// size 0 all return -1.
TEST_F(ConfStoreTest, ServiceNameList) {
  char buf[64];
  ASSERT_EQ(DYOGetServiceNameList(buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "samba iscsitrg ftpd atalk nfsd");
  char small[10];
  EXPECT_EQ(DYOGetServiceNameList(small, sizeof small), -1);
  EXPECT_EQ(DYOGetServiceNameList(nullptr, 10), -1);
  EXPECT_EQ(DYOGetServiceNameList(buf, 0), -1);
}

// Under "yes,no,yes,no,yes" the first four listed services give 1 and nfsd gives 0, while all "no"
// makes nfsd give 1. A flag list too short to reach the service, an empty or absent key, an
// unknown name and a name in other case all give 0.
TEST_F(ConfStoreTest, SkipRestartFollowsTheMonitoredFlags) {
  struct Case {
    const char* flags;  // null: key absent
    const char* service;
    int want;
  } const cases[] = {
      {"yes,no,yes,no,yes", "samba", 1},
      {"yes,no,yes,no,yes", "iscsitrg", 1},
      {"yes,no,yes,no,yes", "ftpd", 1},
      {"yes,no,yes,no,yes", "atalk", 1},
      {"yes,no,yes,no,yes", "nfsd", 0},
      {"yes,no,yes,no,yes", "httpd", 0},
      {"yes,no,yes,no,yes", "SAMBA", 0},
      {"yes,no", "ftpd", 0},
      {"no,no,no,no,no", "nfsd", 1},
      {"", "samba", 0},
      {nullptr, "samba", 0},
  };
  for (const Case& c : cases) {
    // Each case replaces the whole of ha.conf, with just the monitor_service line or with nothing.
    root_.WriteFile(kConf, c.flags ? std::string("monitor_service=\"") + c.flags + "\"\n" : "");
    EXPECT_EQ(DYOIsSkipRestartService(c.service), c.want)
        << (c.flags ? c.flags : "(absent)") << " " << c.service;
  }
  // A null service name gives 0 rather than an error.
  EXPECT_EQ(DYOIsSkipRestartService(nullptr), 0);
}

// The flag starts false and then follows each value passed to DYOSetNetConfChanging.
TEST_F(ConfStoreTest, NetConfChangingFlag) {
  EXPECT_FALSE(DYOIsNetConfChanging());
  EXPECT_EQ(DYOSetNetConfChanging(1), 0);
  EXPECT_TRUE(DYOIsNetConfChanging());
  EXPECT_EQ(DYOSetNetConfChanging(0), 0);
  EXPECT_FALSE(DYOIsNetConfChanging());
}

}  // namespace
