// The recovery commands on the answering node: the boot information a booting
// partner asks for (7) and the notice that the partner was recovered (8).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/testing/node_files.h"
#include "node/command_table.h"
#include "node/mgr_handlers.h"
#include "node/recover_check.h"
#include "node/recover_pending.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::testing::NodeFiles;
using dyo::testing::TempRoot;

// The serials SetUp writes as sn0 and sn1; kPartnerSn is the one the partner and pending-recovery
// checks accept, and it also appears in the expected log text "No recovery of PARTNER01 is
// pending".
constexpr char kLocalSn[] = "LOCAL0001";
constexpr char kPartnerSn[] = "PARTNER01";

// Reads the int32 at a byte offset through memcpy, so the answer layout needs no alignment;
// offsets 0, 4, ..., 20 are the six leading fields named in the tests.
int32_t IntAt(const DYO_MSG& m, size_t offset) {
  int32_t v = 0;
  std::memcpy(&v, m.data + offset, sizeof v);
  return v;
}

// True once the steady clock, in milliseconds since its epoch, has reached the record's
// deadline_ms; it is used to wait until a recovery recorded under a tiny time scale has run out.
bool PastDeadline(const dyo::recover::PendingRecovery& p) {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() >= p.deadline_ms;
}

// Each test gets a fresh temporary root and a manager for this node, which is active, has serial
// LOCAL0001 and has PARTNER01 configured as its partner.
class RecoverHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.StartManager();
    node_.SetSerial(kLocalSn);
    // Build 42 and small fix 1 match the identity FromPartner sends, so the asker counts as being
    // on this node's system version.
    root_.WriteFile("/etc.defaults/VERSION", "buildnumber=\"42\"\nsmallfixnumber=\"1\"\n");
    node_.SetConf("sn0", kLocalSn);
    node_.SetConf("sn1", kPartnerSn);
    node_.SetLocalRole(DYO_ROLE_ACTIVE);
  }
  // A request as the partner `sn` sends it, carrying an identity record.
  std::unique_ptr<DYO_MSG> FromPartner(DYOCmd cmd, const char* sn, int32_t role = 0) {
    // The request is marked as waiting for an answer, and its sender serial equals the identity's
    // serial; role defaults to 0 and is the role the sender reports for itself.
    auto m = std::make_unique<DYO_MSG>();
    m->isRequest = 1;
    m->waitResponse = 1;
    m->commandType = DYOCmdId(cmd);
    std::strcpy(m->sn, sn);
    DYO_NODE_IDENTITY id{};
    std::strcpy(id.buildNumber, "42");
    std::strcpy(id.smallFixNumber, "1");
    std::strcpy(id.sn, sn);
    std::strcpy(id.macList, "00:11:32:aa:bb:cc,00:11:32:aa:bb:cd");
    id.role = role;
    std::memcpy(m->data, &id, sizeof id);
    m->dataSize = sizeof id;
    return m;
  }

  // root_ must be declared before node_, which is built from it, because members are constructed
  // in declaration order.
  TempRoot root_;
  NodeFiles node_{root_};
};

TEST_F(RecoverHandlers, BootAskRemoteInfoAnswersWithTheRecoverCheckLayout) {
  auto m = FromPartner(DYOCmd::BootAskRemoteInfo, kPartnerSn);
  ASSERT_EQ(DYOHandleBootAskRemoteInfo(m.get()), 0) << root_.Log();
  // The 240-byte identity request is answered with 152 bytes: six int32 fields, then zeros.
  ASSERT_EQ(m->dataSize, 152u);
  EXPECT_EQ(IntAt(*m, 0), 1);                 // isPartner
  EXPECT_EQ(IntAt(*m, 4), 0);                 // doRecover
  EXPECT_EQ(IntAt(*m, 8), 0);                 // notPartner
  EXPECT_EQ(IntAt(*m, 12), 0);                // installing
  EXPECT_EQ(IntAt(*m, 16), DYO_ROLE_ACTIVE);  // role
  EXPECT_EQ(IntAt(*m, 20), 0);                // fileServed
  // Bytes 24 to 239 must all be zero, including those past the 152 answered bytes, so the rest of
  // the incoming identity is cleared rather than left in the data.
  for (size_t i = 24; i < 240; ++i) ASSERT_EQ(m->data[i], 0) << "byte " << i;
  EXPECT_EQ(node_.Status("is_remote_the_third_host"), "no");
}

// The installing flag file sets installing to 1, and a sender that is not sn1 gets isPartner 0 and
// notPartner 1 and is recorded as a third host.
TEST_F(RecoverHandlers, BootAskRemoteInfoMarksAThirdHostAndReportsInstalling) {
  root_.WriteFile("/tmp/.dyo.is.installing", "");
  auto m = FromPartner(DYOCmd::BootAskRemoteInfo, "STRANGER1");
  ASSERT_EQ(DYOHandleBootAskRemoteInfo(m.get()), 0) << root_.Log();
  EXPECT_EQ(IntAt(*m, 0), 0);
  EXPECT_EQ(IntAt(*m, 8), 1);   // notPartner
  EXPECT_EQ(IntAt(*m, 12), 1);  // installing
  EXPECT_EQ(node_.Status("is_remote_the_third_host"), "yes");
  EXPECT_NE(root_.Log().find("Remote host is not a partner of HA"), std::string::npos);
}

TEST_F(RecoverHandlers, BootAskRemoteInfoRefusesAnotherSize) {
  auto m = FromPartner(DYOCmd::BootAskRemoteInfo, kPartnerSn);
  m->dataSize = 100;
  EXPECT_EQ(DYOHandleBootAskRemoteInfo(m.get()), -1);
  EXPECT_NE(root_.Log().find("Error input size, expected: 240, actual: 100"), std::string::npos);
}

TEST_F(RecoverHandlers, AutoRecoverSuccessOnTheActiveNodeRecordsThePartner) {
  // sn1 is emptied so that finding PARTNER01 there afterwards shows the handler stored the
  // sender's serial and MAC list.
  node_.SetConf("sn1", "");
  ASSERT_TRUE(dyo::recover::RecordPendingRecovery(kPartnerSn));
  auto m = FromPartner(DYOCmd::AutoRecoverSuccess, kPartnerSn, DYO_ROLE_UNKNOWN);
  ASSERT_EQ(DYOHandleAutoRecoverSuccess(m.get()), 0) << root_.Log();
  EXPECT_EQ(m->dataSize, 0u);
  char sn[64] = {}, macs[200] = {};
  ASSERT_EQ(DYOGetHAConf(DYO_NODE_REMOTE, DYO_CONF_SN, sn, sizeof sn), 1);
  EXPECT_STREQ(sn, kPartnerSn);
  ASSERT_EQ(DYOGetHAConf(DYO_NODE_REMOTE, DYO_CONF_MAC_ALL, macs, sizeof macs), 1);
  EXPECT_STREQ(macs, "00:11:32:aa:bb:cc,00:11:32:aa:bb:cd");
  // The notice closed the recovery: a second one changes nothing.
  node_.SetConf("sn1", "");
  m = FromPartner(DYOCmd::AutoRecoverSuccess, kPartnerSn, DYO_ROLE_UNKNOWN);
  // The first notice used up the pending recovery, so this one fails and sn1 stays empty.
  EXPECT_EQ(DYOHandleAutoRecoverSuccess(m.get()), -1);
  EXPECT_EQ(node_.Conf("sn1"), "");
}

// Only the node this one decided to recover may become its partner: a notice
// from any other sender, or after the recovery ended, stores nothing.
TEST_F(RecoverHandlers, AutoRecoverSuccessNeedsAPendingRecoveryOfTheSender) {
  struct Case {
    const char* name;
    const char* pendingSn;  // nullptr: no recovery decided
    bool expired;
  };
  const Case cases[] = {
      {"nothing pending", nullptr, false},
      {"another node pending", "OTHER0001", false},
      {"pending recovery ended", kPartnerSn, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node_.SetConf("sn1", "");
    if (c.pendingSn != nullptr) {
      // The scale in force while RecordPendingRecovery runs sets that record's deadline: 0.000001
      // makes it run out almost at once, and 0.01 is set again for what follows.
      if (c.expired) setenv("DYO_TIME_SCALE", "0.000001", 1);
      const auto pending = dyo::recover::RecordPendingRecovery(c.pendingSn);
      setenv("DYO_TIME_SCALE", "0.01", 1);
      ASSERT_TRUE(pending);
      if (c.expired) {
        // Polls until the deadline has passed, so in this case the handler only sees an expired
        // record.
        ASSERT_TRUE(dyo::testing::WaitFor([&] { return PastDeadline(*pending); }));
      }
    }
    auto m = FromPartner(DYOCmd::AutoRecoverSuccess, kPartnerSn, DYO_ROLE_UNKNOWN);
    EXPECT_EQ(DYOHandleAutoRecoverSuccess(m.get()), -1);
    EXPECT_EQ(node_.Conf("sn1"), "");
    EXPECT_NE(root_.Log().find("No recovery of PARTNER01 is pending"), std::string::npos);
  }
}

TEST_F(RecoverHandlers, AutoRecoverSuccessIsRefusedWhereItMustNotChangeThePair) {
  struct Case {
    const char* name;
    int localRole;
    int senderRole;
    const char* log;
  };
  // Each case records a pending recovery of the sender, so only the roles can refuse: a passive
  // node while the sender still reports active, or a junior node whatever the sender reports; sn1
  // keeps PARTNER01 from SetUp.
  const Case cases[] = {
      {"passive node, sender still active", DYO_ROLE_PASSIVE, DYO_ROLE_ACTIVE,
       "Remote is still active, no permission to recover remote"},
      {"junior node", DYO_ROLE_JUNIOR, DYO_ROLE_UNKNOWN,
       "Local role is 4, should not receive remote recover success"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node_.SetLocalRole(c.localRole);
    ASSERT_TRUE(dyo::recover::RecordPendingRecovery("STRANGER1"));
    auto m = FromPartner(DYOCmd::AutoRecoverSuccess, "STRANGER1", c.senderRole);
    EXPECT_EQ(DYOHandleAutoRecoverSuccess(m.get()), -1);
    EXPECT_NE(root_.Log().find(c.log), std::string::npos);
    EXPECT_EQ(node_.Conf("sn1"), kPartnerSn);
  }
  // A record too short for an identity is refused before anything is read.
  node_.SetLocalRole(DYO_ROLE_ACTIVE);
  // The role goes back to active so that only the size check can refuse; 72 bytes is shorter than
  // the 240-byte identity.
  auto m = FromPartner(DYOCmd::AutoRecoverSuccess, "STRANGER1");
  m->dataSize = 72;
  EXPECT_EQ(DYOHandleAutoRecoverSuccess(m.get()), -1);
  EXPECT_EQ(node_.Conf("sn1"), kPartnerSn);
  // Texts that would end ha.conf's quoted value or carry control characters.
  for (const bool in_serial : {true, false}) {
    SCOPED_TRACE(in_serial ? "serial" : "MAC list");
    node_.SetConf("sn1", "");
    ASSERT_TRUE(dyo::recover::RecordPendingRecovery(kPartnerSn));
    m = FromPartner(DYOCmd::AutoRecoverSuccess, kPartnerSn, DYO_ROLE_UNKNOWN);
    DYO_NODE_IDENTITY id{};
    // The identity is copied out, one field is overwritten and it is copied back, since the data
    // field holds raw bytes.
    std::memcpy(&id, m->data, sizeof id);
    std::strcpy(in_serial ? id.sn : id.macList, "X\" sn0=\"\x1bY");
    std::memcpy(m->data, &id, sizeof id);
    EXPECT_EQ(DYOHandleAutoRecoverSuccess(m.get()), -1);
    EXPECT_EQ(node_.Conf("sn1"), "");
    // sn0 still reading LOCAL0001 shows the injected text changed no other key.
    EXPECT_EQ(node_.Conf("sn0"), kLocalSn);
  }
}

// Command 30 on the partner: a verdict on the asker, which is marked third
// host whenever it is not to be recovered.
TEST_F(RecoverHandlers, AskToCheckIfRecoverGivesAVerdictOnTheAsker) {
  struct Case {
    const char* name;
    const char* asker;
    int isPartner, notPartner;
    const char* log;
  };
  // The partner on the same version gets isPartner 1 but doRecover 0, and a stranger gets
  // notPartner 1; both are marked third host.
  const Case cases[] = {
      {"partner on the same version", kPartnerSn, 1, 0,
       "Remote host is a partner of HA but is in junior mode"},
      {"another host", "STRANGER1", 0, 1, "Remote host is not a partner of HA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = FromPartner(DYOCmd::AskRemoteToChkIfRecover, c.asker);
    ASSERT_EQ(DYOHandleAskRemoteToChkIfRecover(m.get()), 0) << root_.Log();
    ASSERT_EQ(m->dataSize, 152u);
    EXPECT_EQ(IntAt(*m, 0), c.isPartner);
    EXPECT_EQ(IntAt(*m, 4), 0);  // doRecover
    EXPECT_EQ(IntAt(*m, 8), c.notPartner);
    EXPECT_NE(root_.Log().find(c.log), std::string::npos);
    EXPECT_EQ(node_.Status("is_remote_the_third_host"), "yes");
  }
  auto m = FromPartner(DYOCmd::AskRemoteToChkIfRecover, kPartnerSn);
  m->dataSize = 100;
  EXPECT_EQ(DYOHandleAskRemoteToChkIfRecover(m.get()), -1);
}

// Command 30's answer on the asker: nothing is applied or restarted unless
// the partner succeeded with an answer of the right size that says recover
// and identities that are well formed.
TEST_F(RecoverHandlers, AskToCheckIfRecoverAnswerIsAppliedOnlyWhenSound) {
  struct Case {
    const char* name;
    int32_t result;
    uint32_t size;
    int32_t doRecover, notPartner;
    int ret;
    const char* thirdHost;
  };
  // A result of 0 is the partner's failure; only the third case returns 0 and marks this node
  // third host, and only the fourth, a sound answer that says recover, gets as far as using the
  // identities.
  const Case cases[] = {
      {"partner failed", 0, 152, 1, 0, -1, "<absent>"},
      {"short answer", 1, 100, 1, 0, -1, "<absent>"},
      {"not the partner's partner", 1, 152, 0, 1, 0, "yes"},
      {"recovery with malformed identities", 1, 152, 1, 0, -1, "<absent>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // ha.status is removed before each case, so a handler that writes no is_local_the_third_host
    // reads back as <absent>.
    unlink(root_.Path("/tmp/dyo/ha.status").c_str());
    node_.SetLocalRole(DYO_ROLE_JUNIOR);
    DYO_MSG m{};
    // isRequest 0 together with this node's own serial makes the record this node's request coming
    // back with the partner's answer.
    m.isRequest = 0;
    m.commandType = DYOCmdId(DYOCmd::AskRemoteToChkIfRecover);
    std::strcpy(m.sn, kLocalSn);
    m.result = c.result;
    DYO_RECOVER_CHECK_ANSWER a{};
    a.doRecover = c.doRecover;
    a.notPartner = c.notPartner;
    // "not-a-uuid" is not a well-formed array identity; this makes the fourth case fail with -1
    // and log the "Failed to do auto-recover" line checked after the loop.
    std::strcpy(a.md0Uuid, "not-a-uuid");
    std::memcpy(m.data, &a, sizeof a);
    m.dataSize = c.size;
    EXPECT_EQ(DYOHandleAskRemoteToChkIfRecover(&m), c.ret);
    EXPECT_EQ(node_.Status("is_local_the_third_host"), c.thirdHost);
    // No case may create /tmp/dyo/reboot, whatever the answer said.
    EXPECT_FALSE(root_.Exists("/tmp/dyo/reboot"));
  }
  EXPECT_NE(root_.Log().find("Failed to do auto-recover"), std::string::npos);
}

}  // namespace
