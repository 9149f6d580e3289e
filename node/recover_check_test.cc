// The recover-check decision a partner makes for a node that asks: who is the
// configured partner, whose system version differs, and what is handed over.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "core/testing/node_files.h"
#include "node/recover_internal.h"
#include "node/recover_pending.h"
#include "platform/testing/temp_root.h"

namespace dyo::recover {
namespace {

using testing::NodeFiles;
using testing::TempRoot;

constexpr char kLocalSn[] = "LOCAL0001";
constexpr char kPartnerSn[] = "PARTNER01";
constexpr char kConf[] = "/usr/kivo/etc/kivodyo/ha.conf";

DYO_NODE_IDENTITY Identity(const char* build, const char* smallfix) {
  DYO_NODE_IDENTITY id{};
  std::strcpy(id.buildNumber, build);
  std::strcpy(id.smallFixNumber, smallfix);
  std::strcpy(id.sn, kPartnerSn);
  return id;
}

class RecoverCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.StartManager();
    node_.SetSerial(kLocalSn);
    root_.WriteFile("/etc.defaults/VERSION", "buildnumber=\"42\"\nsmallfixnumber=\"1\"\n");
    node_.SetConf("sn0", kLocalSn);
    env_.getMdUuids = [this](char* md0, int, char* md1, int) {
      ++uuid_reads_;
      std::strcpy(md0, "aaaa:0000");
      std::strcpy(md1, "bbbb:1111");
      return 0;
    };
    env_.serveRecoverArchive = [this] {
      ++served_;
      return 0;
    };
    // The record without its watcher.
    env_.recordPending = [](const std::string& sn) { return RecordPendingRecovery(sn).has_value(); };
  }
  int Operation() const { return DYOGetOriginalRuntimeStatus() & 0xF0; }

  TempRoot root_;
  NodeFiles node_{root_};
  RecoverCheckEnv env_;
  int uuid_reads_ = 0;
  int served_ = 0;
};

TEST_F(RecoverCheck, DecisionTable) {
  struct Case {
    const char* name;
    int role;
    const char* partnerSn;  // nullptr: none configured
    const char* build;
    bool upgrading;
    int isPartner, doRecover, notPartner, fileServed;
    bool handsOver;  // array identities included, operation 0x50 set
  };
  const Case cases[] = {
      {"no partner serial, same version", DYO_ROLE_ACTIVE, nullptr, "42", false, 0, 1, 0, 0, true},
      {"no partner serial, other version", DYO_ROLE_ACTIVE, nullptr, "43", false, 0, 1, 0, 1, true},
      {"partner, same version", DYO_ROLE_ACTIVE, kPartnerSn, "42", false, 1, 0, 0, 0, false},
      {"partner, other version", DYO_ROLE_ACTIVE, kPartnerSn, "43", false, 1, 1, 0, 1, true},
      {"partner, other version while upgrading", DYO_ROLE_ACTIVE, kPartnerSn, "43", true, 1, 0, 0, 0, false},
      {"another host", DYO_ROLE_ACTIVE, "SOMEONE02", "43", false, 0, 0, 1, 0, false},
      {"passive, partner, same version", DYO_ROLE_PASSIVE, kPartnerSn, "42", false, 1, 0, 0, 0, false},
      {"junior answers nothing", DYO_ROLE_JUNIOR, nullptr, "43", false, 0, 0, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node_.SetLocalRole(c.role);
    ASSERT_EQ(DYOSetHAStatus(DYO_NODE_HA, DYO_STATUS_RUNTIME_STATUS, c.upgrading ? "50" : "2"), 0);
    root_.WriteFile(kConf, std::string("sn0=\"") + kLocalSn + "\"\n" +
                               (c.partnerSn ? std::string("sn1=\"") + c.partnerSn + "\"\n" : ""));
    uuid_reads_ = served_ = 0;
    const DYO_NODE_IDENTITY id = Identity(c.build, "1");
    DYO_RECOVER_CHECK_ANSWER a{};
    std::memset(&a, 0x7f, sizeof a);
    ASSERT_EQ(CheckIfRecoverRemote(&a, kPartnerSn, &id, env_), 0);
    EXPECT_EQ(a.role, c.role);
    EXPECT_EQ(a.isPartner, c.isPartner);
    EXPECT_EQ(a.doRecover, c.doRecover);
    EXPECT_EQ(a.notPartner, c.notPartner);
    EXPECT_EQ(a.installing, 0);
    EXPECT_EQ(a.fileServed, c.fileServed);
    EXPECT_EQ(served_, c.fileServed);
    EXPECT_EQ(uuid_reads_, c.handsOver ? 1 : 0);
    EXPECT_STREQ(a.md0Uuid, c.handsOver ? "aaaa:0000" : "");
    EXPECT_STREQ(a.md1Uuid, c.handsOver ? "bbbb:1111" : "");
    EXPECT_EQ(Operation(), c.handsOver ? DYO_OP_RECOVER : (c.upgrading ? DYO_OP_UPGRADE : DYO_OP_NONE));
  }
}

TEST_F(RecoverCheck, UnreadableConfigurationIsNoVerdictOnPassiveAndAFailureOnActive) {
  unlink(root_.Path(kConf).c_str());
  root_.MakeDir(kConf);  // a directory where the file should be: unreadable
  const DYO_NODE_IDENTITY id = Identity("43", "1");
  DYO_RECOVER_CHECK_ANSWER a{};
  node_.SetLocalRole(DYO_ROLE_PASSIVE);
  EXPECT_EQ(CheckIfRecoverRemote(&a, kPartnerSn, &id, env_), 0);
  EXPECT_EQ(a.doRecover, 0);
  EXPECT_EQ(a.notPartner, 0);
  EXPECT_EQ(a.isPartner, 0);
  EXPECT_NE(root_.Log().find("Passive get ha.conf failed. SN will be check on remote bootup."),
            std::string::npos);

  node_.SetLocalRole(DYO_ROLE_ACTIVE);
  EXPECT_EQ(CheckIfRecoverRemote(&a, kPartnerSn, &id, env_), -1);
  EXPECT_NE(root_.Log().find("Failed to get SN from ha conf"), std::string::npos);
}

TEST_F(RecoverCheck, MissingRoleOrArrayIdentitiesFail) {
  const DYO_NODE_IDENTITY id = Identity("42", "1");
  DYO_RECOVER_CHECK_ANSWER a{};
  EXPECT_EQ(CheckIfRecoverRemote(&a, kPartnerSn, &id, env_), -1);
  EXPECT_NE(root_.Log().find("Failed to get role from ha status"), std::string::npos);

  node_.SetLocalRole(DYO_ROLE_ACTIVE);
  env_.getMdUuids = [](char*, int, char*, int) { return -1; };
  EXPECT_EQ(CheckIfRecoverRemote(&a, kPartnerSn, &id, env_), -1);
  EXPECT_NE(root_.Log().find("Failed to get MD uuid from SATADOM"), std::string::npos);
}

// A booting asker waits for the answer and cannot answer anything meanwhile:
// the check never sends it a request, records the recovery it decided and
// answers with the archive already served.
TEST_F(RecoverCheck, BootingAskerIsNeverAskedAndItsRecoveryIsPending) {
  node_.SetLocalRole(DYO_ROLE_ACTIVE);
  node_.SetConf("sn1", kPartnerSn);
  const DYO_NODE_IDENTITY id = Identity("43", "1");
  DYO_RECOVER_CHECK_ANSWER a{};
  ASSERT_EQ(CheckIfRecoverRemote(&a, kPartnerSn, &id, env_, Asker::kBooting), 0) << root_.Log();
  EXPECT_EQ(a.doRecover, 1);
  EXPECT_EQ(a.fileServed, 1);
  EXPECT_EQ(root_.Log().find("Failed to send request"), std::string::npos) << root_.Log();
  EXPECT_EQ(Operation(), DYO_OP_RECOVER);
  EXPECT_TRUE(TakePendingRecovery(kPartnerSn));

  // A running asker is told its operation (here the request finds no manager).
  ASSERT_EQ(CheckIfRecoverRemote(&a, kPartnerSn, &id, env_, Asker::kRunning), 0);
  EXPECT_NE(root_.Log().find("Failed to send request"), std::string::npos);
}

// A recovery that fails after it was decided is not left pending, and the
// operation it set is gone.
TEST_F(RecoverCheck, FailureAfterTheDecisionEndsThePendingRecovery) {
  node_.SetLocalRole(DYO_ROLE_ACTIVE);
  node_.SetConf("sn1", kPartnerSn);
  const DYO_NODE_IDENTITY id = Identity("43", "1");
  struct Case {
    const char* name;
    bool uuids, serve, record;
    const char* log;
  };
  const Case cases[] = {
      {"array identities unreadable", false, true, true, "Failed to get MD uuid from SATADOM"},
      {"archive not served", true, false, true, "Failed to send recover file to remote"},
      {"recovery not recorded", true, true, false, "Failed to record the recovery of PARTNER01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoverCheckEnv env = env_;
    if (!c.uuids) env.getMdUuids = [](char*, int, char*, int) { return -1; };
    if (!c.serve) env.serveRecoverArchive = [] { return -1; };
    if (!c.record) env.recordPending = [](const std::string&) { return false; };
    DYO_RECOVER_CHECK_ANSWER a{};
    EXPECT_EQ(CheckIfRecoverRemote(&a, kPartnerSn, &id, env, Asker::kBooting), -1);
    EXPECT_NE(root_.Log().find(c.log), std::string::npos);
    EXPECT_FALSE(TakePendingRecovery(kPartnerSn));
    EXPECT_EQ(Operation(), DYO_OP_NONE);
  }
}

// The asker's version text is formatted like this node's flash version, so
// equal build and small-fix numbers compare equal for old and new builds.
TEST(IdentityVersion, FollowsTheFlashVersionFormat) {
  DYO_NODE_IDENTITY id = Identity("42", "1");
  EXPECT_EQ(IdentityVersionText(id), "4201");
  id = Identity("7394", "3");
  EXPECT_EQ(IdentityVersionText(id), "73940003");
  // Unterminated fields from the wire are read within their widths.
  std::memset(id.buildNumber, '9', sizeof id.buildNumber);
  std::memset(id.smallFixNumber, '9', sizeof id.smallFixNumber);
  EXPECT_EQ(IdentityVersionText(id), "");  // not a number that fits
}

}  // namespace
}  // namespace dyo::recover
