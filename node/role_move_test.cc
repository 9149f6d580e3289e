// The moves of the active role on one node, with the steps that reach beyond
// the node's files played by a fake: the takeover's refusals, its fresh look
// at both channels and its outcomes; the switchover's and failover's masks,
// halt blockers, guard against a second move, reason texts and the demote
// child that puts everything back; promotion on request and its notice.
#include "node/role_move.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/constraint.h"
#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "core/testing/fake_manager.h"
#include "core/testing/node_files.h"
#include "node/command_table.h"
#include "node/mgr_handlers.h"
#include "platform/event_log.h"
#include "platform/testing/ipc_namespace.h"
#include "platform/testing/temp_root.h"

namespace dyo::move {
namespace {

using dyo::testing::NodeFiles;
using dyo::testing::TempRoot;

// These are the serials for this node and its partner. A started switchover must write the
// partner's serial into the marker.
constexpr char kLocalSn[] = "SNMOVE0001";
constexpr char kPartnerSn[] = "SNMOVE0002";
// TakeOver writes its failure page to this file. A test that expects no page checks that the file
// is absent.
constexpr char kUiMessage[] = "/tmp/dyo/passive_ui.msg";

// The stored status also carries the health bits that SetOp adds, so only the operation part is
// compared.
int RuntimeOp() { return DYOGetOriginalRuntimeStatus() & DYO_RUNTIME_OP_MASK; }

// Plays every outside step and records what was asked of it.
class FakeMoves final : public MoveSystem {
 public:
  // Each step counts its calls and hands back the values set on the public fields. A case resets
  // all of them at once by assigning a fresh FakeMoves.
  int CheckHealthyStatus(uint32_t* word) override {
    ++health_asked;
    *word = health_word;
    return health_rc;
  }
  int CheckHaltBlocking(DYO_HALT_CHECK* record) override {
    ++halt_asked;
    *record = halt;
    return halt_rc;
  }
  int SetRemoteOperation(int op) override {
    remote_ops.push_back(op);
    return remote_rc;
  }
  // Unlike the other steps, this one edits the real status store. RuntimeOp can then see the
  // cleared operation, which the checks that a move's mark never outlives it depend on.
  int ReloadLocal() override {
    ++local_reloads;
    // As the node does: the operation is cleared, the health kept.
    const int health = DYOGetOriginalRuntimeStatus() & DYO_RUNTIME_HEALTH_MASK;
    DYOSetHAStatus(DYO_NODE_HA, DYO_STATUS_RUNTIME_STATUS, std::to_string(health).c_str());
    return 0;
  }
  // The comma operator counts the call first and then returns 0.
  int ReloadRemote() override { return ++remote_reloads, 0; }
  // The default positive value takes DoSwitchover's parent path. A test sets 0 to run the child
  // path inline, and a negative value to fail the fork.
  pid_t ForkDetached() override { return ++forks, fork_rc; }
  // The status is recorded and the function returns. A child run therefore comes back into
  // DoSwitchover and then to the test.
  void ExitChild(int status) override { exit_status = status; }
  void DemoteDelay() override { ++delays; }
  // The constraint is sampled while the demote is under way. Returning -1 drives the child into
  // the path that puts both nodes back.
  int Demote() override {
    char value[8] = {};
    constraint_during_demote =
        DYOGetConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_SWITCHOVER, value, sizeof value);
    return -1;  // a demote that comes back has failed
  }
  // The operation is captured at the moment of promotion. This shows that TakeOver marks the node
  // before this step, while the tests also check the mark is cleared afterward.
  int BecomeActive(int wake, int mark) override {
    become_active.push_back({wake, mark});
    op_when_becoming_active = RuntimeOp();
    return become_rc;
  }
  int GoToJunior() override { return ++junior, junior_rc; }
  void WaitForOutsideAgent() override { ++waits; }
  int DisablePassiveUI() override { return ++ui_disabled, disable_rc; }
  int EnablePassiveUI() override { return ++ui_enabled, 0; }
  int RemoteExpanderHeartbeat() override { return expander; }

  uint32_t health_word = 0;
  int health_rc = 0, halt_rc = 0, remote_rc = 0, become_rc = 0, junior_rc = 0, disable_rc = 0;
  pid_t fork_rc = 4242;
  int expander = 0;
  DYO_HALT_CHECK halt{};

  int health_asked = 0, halt_asked = 0, local_reloads = 0, remote_reloads = 0, forks = 0, delays = 0;
  int junior = 0, waits = 0, ui_disabled = 0, ui_enabled = 0;
  // These start values differ from anything the code passes. For example, exit_status stays -1
  // unless ExitChild ran.
  int exit_status = -1, constraint_during_demote = -9, op_when_becoming_active = -1;
  std::vector<int> remote_ops;
  std::vector<std::pair<int, int>> become_active;
};

class RoleMoveTest : public ::testing::Test {
 protected:
  // Both serials are configured so that DoSwitchover can name the partner in its marker. The
  // operation starts at none, so no move counts as running at the start of a test.
  void SetUp() override {
    node_.StartManager();
    root_.MakeDir("/var/lib/dyo");  // the constraint store, made by the manager's start
    node_.SetSerial(kLocalSn);
    node_.SetConf("sn0", kLocalSn);
    node_.SetConf("sn1", kPartnerSn);
    SetOp(DYO_OP_NONE);
  }
  // The stored value joins the operation with the healthy bit, so readers must mask out the health
  // part.
  void SetOp(int op) const { node_.SetStatus("ha_runtime_status", std::to_string(op | DYO_HEALTH_HEALTHY)); }
  bool LogHas(const std::string& text) const { return root_.Log().find(text) != std::string::npos; }

  TempRoot root_;
  NodeFiles node_{root_};
  FakeMoves sys_;
};

// ---- Takeover (3) ----

class TakeOverTest : public RoleMoveTest {
 protected:
  void SetUp() override {
    RoleMoveTest::SetUp();
    // A takeover is accepted only on a passive node. With the partner not seen by network, the
    // takeover can reach its later steps.
    node_.SetLocalRole(DYO_ROLE_PASSIVE);
    node_.SetStatus("is_remote_alive_by_net", "no");
  }
  int Run() {
    DYO_MSG msg{};
    msg.isRequest = 1;
    msg.commandType = DYOCmdId(DYOCmd::TakeOver);
    std::strcpy(msg.sn, kLocalSn);
    return TakeOver(sys_, &msg);
  }
  std::string UiMessage() const { return root_.ReadFile(kUiMessage); }
  std::string FailurePage(const char* description) const {
    return std::string("PassiveUITitle=title_fail_to_promote\nPassiveUIDescription=") + description + "\n";
  }
};

// For each forbidden word, the takeover returns -1, writes the failure page with the description
// chosen for that word, and re-enables the page once. It never calls BecomeActive and never leaves
// the node marked.
TEST_F(TakeOverTest, RefusedUnderTheMaskWithTheReasonOnThePassivePage) {
  const struct {
    uint32_t word;
    const char* description;
  } cases[] = {
      {0x2000, kDesMemoryError},          // memory sizes differ
      {0x4 | 0x2000, kDesNetError},       // the interface reason comes first
      {0x10 | 0x2000, kDesServiceError},  //
      {0x10000, kDesTryAgain},            // some input unreadable
      {0x1, kUnknownError},               // the passive's half is missing
      {0x20000000, kUnknownError},        // blocking tasks on the passive
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    // A fresh fake and a removed page for each row let the counts and the page check see only that
    // row.
    sys_ = FakeMoves{};
    std::remove(root_.Path(kUiMessage).c_str());
    sys_.health_word = c.word;
    EXPECT_EQ(Run(), -1);
    EXPECT_EQ(UiMessage(), FailurePage(c.description));
    EXPECT_EQ(sys_.ui_enabled, 1);
    EXPECT_TRUE(sys_.become_active.empty());
    EXPECT_EQ(RuntimeOp(), DYO_OP_NONE) << "a refused takeover never marks the node";
  }
  // The row with 0x10000 also leaves a log-only line that holds the word in hex.
  EXPECT_TRUE(LogHas("Has read failed no read healthy status: 10000 (LOG ONLY)"));
}

TEST_F(TakeOverTest, AllowedUnderBitsOutsideTheMask) {
  // Neither bit is set in kTakeoverMask (0x200d2015), so the move goes ahead.
  sys_.health_word = 0x8000 | 0x04000000;  // partner unreachable, handed over once
  EXPECT_EQ(Run(), 0);
  ASSERT_EQ(sys_.become_active.size(), 1u);
  // BecomeActive must get (0, 1): no wake of the partner, and the takeover mark is set.
  EXPECT_EQ(sys_.become_active[0], std::make_pair(0, 1))
      << "no wake of the partner, leave the takeover record";
  EXPECT_EQ(sys_.op_when_becoming_active, DYO_OP_TAKEOVER);
  // The single local reload clears the takeover mark after promotion, even when it succeeds.
  EXPECT_EQ(sys_.local_reloads, 1);
  EXPECT_FALSE(root_.Exists(kUiMessage));
}

// The role check comes before anything else. Nothing is asked, no page is touched, and a null
// message is refused without being read.
TEST_F(TakeOverTest, OnAnActiveNodeTouchesNothing) {
  node_.SetLocalRole(DYO_ROLE_ACTIVE);
  EXPECT_EQ(Run(), -1);
  EXPECT_TRUE(LogHas("Get take over command when I am: 1"));
  EXPECT_EQ(sys_.health_asked, 0);
  EXPECT_EQ(sys_.ui_enabled + sys_.ui_disabled, 0);
  EXPECT_FALSE(root_.Exists(kUiMessage));
  EXPECT_EQ(TakeOver(sys_, nullptr), -1) << "no record on an active node";
  EXPECT_FALSE(root_.Exists(kUiMessage));
}

// Only a takeover mark refuses a second takeover. A switchover or failover mark lets this node
// complete the move.
TEST_F(TakeOverTest, OnlyARunningTakeoverBlocksAnother) {
  SetOp(DYO_OP_TAKEOVER);
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(sys_.health_asked, 0);
  EXPECT_EQ(RuntimeOp(), DYO_OP_TAKEOVER) << "the running takeover keeps its mark";
  EXPECT_FALSE(root_.Exists(kUiMessage));

  // The partner's switchover or failover marks this node too; it is exactly
  // when this node must take over.
  for (int op : {DYO_OP_SWITCHOVER, DYO_OP_FAILOVER}) {
    SCOPED_TRACE(op);
    sys_ = FakeMoves{};
    SetOp(op);
    EXPECT_EQ(Run(), 0);
    ASSERT_EQ(sys_.become_active.size(), 1u);
    // It completes the partner's move: no takeover mark on md0, so its start
    // as active reports no failed active node.
    EXPECT_EQ(sys_.become_active[0], std::make_pair(0, 0));
  }
}

// A partner seen through either channel stops the takeover after the page was disabled. Each of
// the three seen combinations is tried.
TEST_F(TakeOverTest, PartnerSeenAgainStopsBeforeTheDisks) {
  const struct {
    int expander;
    const char* by_net;
  } seen[] = {{1, "no"}, {0, "yes"}, {1, "yes"}};
  for (const auto& c : seen) {
    SCOPED_TRACE(std::to_string(c.expander) + c.by_net);
    sys_ = FakeMoves{};
    // A result of 1 tells TakeOver that the page was on, so stopping must switch it back on
    // exactly once.
    sys_.disable_rc = 1;  // the page was on and is switched off for the takeover
    sys_.expander = c.expander;
    node_.SetStatus("is_remote_alive_by_net", c.by_net);
    EXPECT_EQ(Run(), -1);
    EXPECT_TRUE(sys_.become_active.empty());
    // The one local reload drops the takeover mark that was set before the channels were checked.
    EXPECT_EQ(sys_.local_reloads, 1);
    EXPECT_EQ(RuntimeOp(), DYO_OP_NONE);
    EXPECT_EQ(sys_.ui_enabled, 1) << "the page is back as it was";
    EXPECT_FALSE(root_.Exists(kUiMessage)) << "the partner is back: no failure page";
  }
  EXPECT_TRUE(LogHas("The partner is seen again"));
}

TEST_F(TakeOverTest, UnreadableExpanderHeartbeatStops) {
  // With the heartbeat unreadable, the partner's state is unknown. The takeover fails with the
  // try-again page rather than promoting.
  sys_.expander = -1;
  EXPECT_EQ(Run(), -1);
  EXPECT_TRUE(sys_.become_active.empty());
  EXPECT_EQ(RuntimeOp(), DYO_OP_NONE);
  EXPECT_EQ(UiMessage(), FailurePage(kDesTryAgain));
}

// A result of 0 promotes. A result of 1 or -1 falls back to junior and then the wait, which counts
// as success. A junior failure, or any other value, returns -1 with the unknown-error page and no
// wait.
TEST_F(TakeOverTest, BecomeActiveOutcomes) {
  const struct {
    int become_rc, junior_rc, rc, waits;
    bool page;
  } cases[] = {
      {0, 0, 0, 0, false},    // promoted
      {1, 0, 0, 1, false},    // may not become active: junior, then the wait
      {-1, 0, 0, 1, false},   //
      {-1, -1, -1, 0, true},  // not even junior
      {7, 0, -1, 0, true},    // an answer that means nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.become_rc);
    sys_ = FakeMoves{};
    std::remove(root_.Path(kUiMessage).c_str());
    // The mark is reset for each row, so an earlier row cannot leave one behind.
    SetOp(DYO_OP_NONE);
    sys_.become_rc = c.become_rc;
    sys_.junior_rc = c.junior_rc;
    EXPECT_EQ(Run(), c.rc);
    EXPECT_EQ(sys_.waits, c.waits);
    EXPECT_EQ(RuntimeOp(), DYO_OP_NONE) << "the takeover's mark never outlives it";
    EXPECT_EQ(root_.Exists(kUiMessage), c.page);
    if (c.page) {
      EXPECT_EQ(UiMessage(), FailurePage(kUnknownError));
    }
  }
}

// If the health cannot be evaluated, the takeover is refused with the unknown-error page, like an
// unknown reason.
TEST_F(TakeOverTest, HealthNotEvaluatedFails) {
  sys_.health_rc = -1;
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(UiMessage(), FailurePage(kUnknownError));
  EXPECT_TRUE(sys_.become_active.empty());
}

// ---- Switchover (11) and failover (48) ----

class SwitchoverTest : public RoleMoveTest {
 protected:
  // Switchover and failover start only on the active node.
  void SetUp() override {
    RoleMoveTest::SetUp();
    node_.SetLocalRole(DYO_ROLE_ACTIVE);
  }
  // The reason is cleared before each run, so the checks read only that run's text.
  int Run(uint32_t mask = kSwitchoverMask, int op = DYO_OP_SWITCHOVER) {
    reason_.clear();
    return DoSwitchover(sys_, mask, op, &reason_);
  }
  std::string Marker() const { return root_.ReadFile(kSwitchOverMarker); }
  // After a failed move both nodes must be back as they were: each side reloaded once, the marker
  // gone, no mark left, and the event log holding the quoted event code.
  void ExpectUndone() const {
    EXPECT_EQ(sys_.local_reloads, 1);
    EXPECT_EQ(sys_.remote_reloads, 1);
    EXPECT_FALSE(root_.Exists(kSwitchOverMarker));
    EXPECT_EQ(RuntimeOp(), DYO_OP_NONE);
    EXPECT_NE(root_.ReadFile(KIVO_DYO_EVENT_LOG_PATH).find("\"0x13450003\""), std::string::npos);
  }
  std::string reason_;
};

// A started move marks this node, asks the partner to set the same operation, writes the marker
// naming the partner, and forks once.
TEST_F(SwitchoverTest, StartedMarksBothNodesNamesThePartnerAndForks) {
  for (int op : {DYO_OP_SWITCHOVER, DYO_OP_FAILOVER}) {
    SCOPED_TRACE(op);
    sys_ = FakeMoves{};
    SetOp(DYO_OP_NONE);
    EXPECT_EQ(Run(op == DYO_OP_FAILOVER ? kFailoverMask : kSwitchoverMask, op), 0);
    EXPECT_EQ(RuntimeOp(), op);
    EXPECT_EQ(sys_.remote_ops, std::vector<int>{op});
    EXPECT_EQ(Marker(), std::string("promote_host_sn=\"") + kPartnerSn + "\"\n");
    EXPECT_EQ(sys_.forks, 1);
    // Nothing is reloaded when the move starts, so both marks remain after the call returns.
    EXPECT_EQ(sys_.local_reloads + sys_.remote_reloads, 0);
    EXPECT_EQ(sys_.halt_asked, 1);
  }
}

// Each word is tried as both moves. The masks differ only in 0x04000000 (0x3a... against 0x3e...),
// which is why the second row passes a switchover and fails a failover.
TEST_F(SwitchoverTest, MasksOfSwitchoverAndFailover) {
  const struct {
    uint32_t word;
    bool switchover, failover;
  } cases[] = {
      {0x0, true, true},
      {0x04000000, true, false},  // handed over once: only the operator may move it again
      {0x10000, false, false},    // unreadable input forbids every move
      {0x8000, false, false},     // the partner is unreachable by network
      {0x2, true, true},          // an interface of the active failed: a reason to move, not against it
      {0x8000000, false, false},  // every interface of the passive failed
  };
  for (const auto& c : cases) {
    for (bool failover : {false, true}) {
      SCOPED_TRACE(std::to_string(c.word) + (failover ? " failover" : " switchover"));
      sys_ = FakeMoves{};
      SetOp(DYO_OP_NONE);
      sys_.health_word = c.word;
      const bool allowed = failover ? c.failover : c.switchover;
      const int rc = failover ? Run(kFailoverMask, DYO_OP_FAILOVER) : Run();
      EXPECT_EQ(rc, allowed ? 0 : -1);
      // Only refused moves have an undo and a reason to check.
      if (allowed) continue;
      ExpectUndone();
      EXPECT_TRUE(sys_.remote_ops.empty());
      EXPECT_EQ(sys_.forks, 0);
      char head[96];
      // The head shows the word in upper-case hex and the mask in lower-case hex.
      std::snprintf(head, sizeof head, "healthy status 0x%X forbids a %s (mask 0x%x)", c.word,
                    failover ? "failover" : "switchover", failover ? kFailoverMask : kSwitchoverMask);
      // rfind at position 0 checks the prefix only, so text after the head may vary.
      EXPECT_EQ(reason_.rfind(head, 0), 0u) << reason_;
    }
  }
  EXPECT_TRUE(LogHas("Has read failed no read healthy status: 10000 (LOG ONLY)"));
}

// The role is checked before the health is asked. A stale marker is still removed, and both nodes
// are reloaded as after any failure.
TEST_F(SwitchoverTest, OnAPassiveNodeRefusedAndMarkerRemoved) {
  node_.SetLocalRole(DYO_ROLE_PASSIVE);
  root_.WriteFile(kSwitchOverMarker, "promote_host_sn=\"OLD\"\n");
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(reason_, "this node is not active");
  EXPECT_TRUE(LogHas("Local is not active node"));
  EXPECT_EQ(sys_.health_asked, 0);
  ExpectUndone();
}

// A running move of any kind refuses another without a health request, reload, fork or partner
// request. The running move's mark and marker stay.
TEST_F(SwitchoverTest, SecondMoveWhileOneRunsTouchesNothing) {
  for (int op : {DYO_OP_TAKEOVER, DYO_OP_SWITCHOVER, DYO_OP_FAILOVER}) {
    SCOPED_TRACE(op);
    sys_ = FakeMoves{};
    SetOp(op);
    root_.WriteFile(kSwitchOverMarker, std::string("promote_host_sn=\"") + kPartnerSn + "\"\n");
    EXPECT_EQ(Run(), -1);
    EXPECT_EQ(reason_, "another switchover, failover or takeover is in progress");
    EXPECT_EQ(sys_.health_asked, 0);
    EXPECT_EQ(sys_.local_reloads + sys_.remote_reloads + sys_.forks, 0);
    EXPECT_TRUE(sys_.remote_ops.empty());
    EXPECT_EQ(RuntimeOp(), op) << "the running move keeps its mark";
    EXPECT_TRUE(root_.Exists(kSwitchOverMarker)) << "and its marker";
  }
}

// A side blocks only when its flag is set and its text is not empty. The reason shows each side's
// text only where that side's flag is set.
TEST_F(SwitchoverTest, HaltBlockers) {
  const struct {
    int32_t active_has;
    const char* active_text;
    int32_t passive_has;
    const char* passive_text;
    bool blocked;
  } cases[] = {
      {1, "", 0, "", false},            // the flag alone names nothing
      {0, "scrub", 0, "scrub", false},  // running tasks that do not block
      {1, "raid_rebuild", 0, "", true},
      {0, "", 1, "space_expand", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.active_text) + "|" + c.passive_text);
    sys_ = FakeMoves{};
    SetOp(DYO_OP_NONE);
    sys_.halt.originHas = c.active_has;
    std::strcpy(sys_.halt.originText, c.active_text);
    sys_.halt.partnerHas = c.passive_has;
    std::strcpy(sys_.halt.partnerText, c.passive_text);
    EXPECT_EQ(Run(), c.blocked ? -1 : 0);
    if (!c.blocked) continue;
    ExpectUndone();
    EXPECT_EQ(reason_, std::string("halt blocking tasks: active: ") + (c.active_has ? c.active_text : "") +
                           "; passive: " + (c.passive_has ? c.passive_text : ""));
  }
  // Texts without their NUL from the halt check stay inside the record.
  sys_ = FakeMoves{};
  SetOp(DYO_OP_NONE);
  sys_.halt.originHas = 1;
  std::memset(sys_.halt.originText, 'x', sizeof sys_.halt.originText);
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(reason_.size(), std::string("halt blocking tasks: active: ; passive: ").size() + 1023);
}

TEST_F(SwitchoverTest, FailedStepsPutBothNodesBack) {
  const struct {
    const char* name;
    void (*arrange)(FakeMoves&, const NodeFiles&);
    const char* reason;
  } cases[] = {
      {"health", [](FakeMoves& s, const NodeFiles&) { s.health_rc = -1; },
       "the healthy status could not be evaluated"},
      {"halt", [](FakeMoves& s, const NodeFiles&) { s.halt_rc = -1; },
       "the halt-blocking tasks could not be checked"},
      {"remote op", [](FakeMoves& s, const NodeFiles&) { s.remote_rc = -2; },
       "the partner's runtime status could not be marked"},
      {"serial", [](FakeMoves&, const NodeFiles& n) { n.SetConf("sn1", ""); },
       "the partner's serial is not configured"},
      {"fork", [](FakeMoves& s, const NodeFiles&) { s.fork_rc = -1; }, "the demote could not be started"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sys_ = FakeMoves{};
    SetOp(DYO_OP_NONE);
    // The serial is restored for each row because the serial row empties it.
    node_.SetConf("sn1", kPartnerSn);
    c.arrange(sys_, node_);
    EXPECT_EQ(Run(), -1);
    EXPECT_EQ(reason_, c.reason);
    ExpectUndone();
  }
}

// With a fork result of 0 the child path runs inline: one delay, a demote with the switchover
// constraint set, exit status 1, the constraint cleared, both nodes put back, and the failure
// logged.
TEST_F(SwitchoverTest, DemoteThatComesBackPutsEverythingBack) {
  sys_.fork_rc = 0;  // this is the child
  // The call still returns 0 because the fake's ExitChild returns instead of ending the process.
  EXPECT_EQ(Run(), 0);
  EXPECT_EQ(sys_.exit_status, 1);
  EXPECT_EQ(sys_.delays, 1);
  EXPECT_EQ(sys_.constraint_during_demote, 1) << "constraint 1 is set while the node demotes";
  char value[8] = {};
  EXPECT_EQ(DYOGetConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_SWITCHOVER, value, sizeof value), 0);
  ExpectUndone();
  EXPECT_TRUE(LogHas("Failed to demote"));
}

// "this node is not active" has 23 characters, so dataSize becomes 24 including the NUL.
TEST(RoleMoveReason, CutToTheRecordAndTerminated) {
  DYO_MSG msg{};
  PutReason(&msg, "this node is not active");
  EXPECT_STREQ(msg.data, "this node is not active");
  EXPECT_EQ(msg.dataSize, std::strlen("this node is not active") + 1);
  // The buffer is filled with 'y' first, so a NUL found in the last byte must have been written by
  // PutReason.
  std::memset(msg.data, 'y', sizeof msg.data);
  PutReason(&msg, std::string(40000, 'z'));
  // A 40000-character reason is cut so that dataSize equals the whole data field.
  EXPECT_EQ(msg.dataSize, sizeof msg.data);
  EXPECT_EQ(msg.data[sizeof msg.data - 1], '\0');
}

// The handlers on the node itself: the requester reads the refusal's reason
// from the reply's data.
TEST_F(RoleMoveTest, RefusedHandOverAnswersItsReason) {
  DYO_REQUIRE_PRIVATE_IPC();
  // The handlers reach the partner through the manager. The FakeManager records every message
  // sent, so a case can see what it asked.
  node_.ReadyForRequests(kLocalSn);
  dyo::testing::FakeManager mgr;
  const struct {
    DYOCmd cmd;
    int role, op;
    const char* reason;
    // A refusal on a passive node still reloads the partner's runtime status. A refused second
    // move sends nothing at all.
    bool partner_asked;  // the partner's runtime status is reloaded
  } cases[] = {
      {DYOCmd::SwitchOver, DYO_ROLE_PASSIVE, DYO_OP_NONE, "this node is not active", true},
      {DYOCmd::FailOver, DYO_ROLE_ACTIVE, DYO_OP_SWITCHOVER,
       "another switchover, failover or takeover is in progress", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    node_.SetLocalRole(c.role);
    SetOp(c.op);
    const size_t seen_before = mgr.SeenCount();
    DYO_MSG msg{};
    msg.isRequest = 1;
    msg.waitResponse = 1;
    msg.commandType = DYOCmdId(c.cmd);
    std::strcpy(msg.sn, kLocalSn);
    // A small dataSize is set beforehand to show that the handler replaces it with the reason's
    // size.
    msg.dataSize = 3;
    // The handler is found through the command table, as in the node's own dispatch of a request.
    EXPECT_EQ(DYOFindCommand(msg.commandType)->handler(&msg), -1);
    EXPECT_STREQ(msg.data, c.reason);
    EXPECT_EQ(msg.dataSize, std::strlen(c.reason) + 1);
    bool asked = false;
    const auto seen = mgr.Seen();
    // Only messages the manager saw after this row began are scanned.
    for (size_t i = seen_before; i < seen.size(); ++i)
      asked = asked || seen[i].commandType == DYOCmdId(DYOCmd::SetRemoteRuntimeStatus);
    EXPECT_EQ(asked, c.partner_asked);
    if (!c.partner_asked) {
      EXPECT_EQ(mgr.SeenCount(), seen_before) << "a second move asks nothing of anyone";
    }
  }
}

// ---- Promotion on request (10) and its notice (12) ----

TEST_F(RoleMoveTest, PromotionOnRequest) {
  const struct {
    int become_rc, junior_rc, rc, waits;
  } cases[] = {{0, 0, 0, 0}, {1, 0, 0, 1}, {-1, -1, -1, 0}, {3, 0, -1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.become_rc);
    sys_ = FakeMoves{};
    sys_.become_rc = c.become_rc;
    sys_.junior_rc = c.junior_rc;
    EXPECT_EQ(PromoteOnRequest(sys_), c.rc);
    EXPECT_EQ(sys_.waits, c.waits);
    ASSERT_EQ(sys_.become_active.size(), 1u);
    EXPECT_EQ(sys_.become_active[0], std::make_pair(0, 0));
  }
}

// A request from the partner logs its promotion. A response that comes back to its own origin logs
// a warning but still returns 0.
TEST_F(RoleMoveTest, PromotionNoticeSucceedsOnPeerAndReturnPasses) {
  DYO_MSG msg{};
  msg.commandType = DYOCmdId(DYOCmd::SwitchOverPromoteSuccess);
  msg.isRequest = 1;
  std::strcpy(msg.sn, kPartnerSn);
  EXPECT_EQ(DYOHandleSwitchOverPromoteSuccess(&msg), 0);
  EXPECT_TRUE(LogHas("Receive notification that remote succeeds to promote"));
  msg.isRequest = 0;
  std::strcpy(msg.sn, kLocalSn);
  EXPECT_EQ(DYOHandleSwitchOverPromoteSuccess(&msg), 0)
      << "coming back to its origin still counts as success";
  EXPECT_TRUE(LogHas("Should not receive response(cmd: 12)"));
}

}  // namespace
}  // namespace dyo::move
