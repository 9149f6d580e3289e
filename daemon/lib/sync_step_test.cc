/*
 * Tests the synchronisation decisions against FakeEnv, a scripted SyncEnv: the initial exchange's
 * retry loop and what it leaves owed, and a table of single periodic passes. FakeEnv writes each
 * request into `sent` as its command number and answers it from the `answers` queue. A test
 * therefore sets reachability, roles, change flags and answers, makes one call, and then compares
 * the request trace and the owed bits of the returned or updated SyncState.
 */
#include "daemon/lib/sync_step.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "core/dyo_types.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::sync::InitialExchange;
using dyo::sync::SyncEnv;
using dyo::sync::SyncPass;
using dyo::sync::SyncState;

// The partner's reachability, the change flags and the manager's answers;
// every request made is noted in `sent` ("6", "23", "9") in order.
struct FakeEnv : SyncEnv {
  bool alive_by_net = true;
  bool alive_by_expander = true;
  int local_role = DYO_ROLE_ACTIVE;
  int remote_role = DYO_ROLE_PASSIVE;
  bool status_changed = false;
  bool conf_changed = false;
  std::deque<int> answers;  // results of the next requests; 0 when none left
  // Reachability after each failed initial try.
  std::deque<bool> alive_after_pause;
  std::string sent;
  int pauses = 0;

  // Joins the commands with single spaces, so a pass that sends status then configuration reads
  // "23 9". An empty queue answers 0, so a test that sets no answers sees every request succeed.
  int Answer(const char* command) {
    sent += sent.empty() ? command : std::string(" ") + command;
    if (answers.empty()) return 0;
    const int r = answers.front();
    answers.pop_front();
    return r;
  }
  bool RemoteAliveByNet() override { return alive_by_net; }
  bool RemoteAliveByExpander() override { return alive_by_expander; }
  int LocalRole() override { return local_role; }
  int RemoteRole() override { return remote_role; }
  bool StatusChanged() override { return status_changed; }
  void CleanStatusChanged() override { status_changed = false; }
  bool ConfChanged() override { return conf_changed; }
  void CleanConfChanged() override { conf_changed = false; }
  int AskInitialStatus() override { return Answer("6"); }
  int SendStatus() override { return Answer("23"); }
  int SendConf() override { return Answer("9"); }
  // Each pause can take the next reachability from the queue. InitialExchange reads
  // RemoteAliveByNet again after every pause, so this is how a test makes the partner drop out in
  // the middle of the loop.
  void PauseInitialRetry() override {
    ++pauses;
    if (!alive_after_pause.empty()) {
      alive_by_net = alive_after_pause.front();
      alive_after_pause.pop_front();
    }
  }
};

// Answers -3 and -2 are failures, and each one is followed by a pause. The third try gets 0 and
// ends the loop, giving "6 6 6" and two pauses. Because the node starts active, no configuration
// is owed.
TEST(SyncInitialExchange, AsksUntilThePartnerAnswers) {
  dyo::testing::TempRoot root;
  FakeEnv env;
  env.answers = {-3, -2, 0};
  const SyncState s = InitialExchange(env, DYO_ROLE_ACTIVE);
  EXPECT_EQ(env.sent, "6 6 6");
  EXPECT_EQ(env.pauses, 2);
  EXPECT_FALSE(s.status_owed);
  EXPECT_FALSE(s.conf_owed);
}

// With the partner away from the start, the loop never runs: nothing is sent and status_owed keeps
// the true it was given before the loop.
TEST(SyncInitialExchange, OwesTheStatusWhenThePartnerIsOrGoesAway) {
  dyo::testing::TempRoot root;
  FakeEnv away;
  away.alive_by_net = false;
  EXPECT_TRUE(InitialExchange(away, DYO_ROLE_ACTIVE).status_owed);
  EXPECT_EQ(away.sent, "");

  // One failed try, then the pause reports the partner gone. The loop exits after a single "6",
  // and the status is still owed.
  FakeEnv leaving;
  leaving.answers = {-3};
  leaving.alive_after_pause = {false};
  EXPECT_TRUE(InitialExchange(leaving, DYO_ROLE_ACTIVE).status_owed);
  EXPECT_EQ(leaving.sent, "6");
}

TEST(SyncInitialExchange, ANodeThatDidNotStartActiveOwesItselfTheConfiguration) {
  dyo::testing::TempRoot root;
  // FakeEnv answers 0 here, so the status exchange succeeds every time. Only the start role
  // decides conf_owed, and start_role is copied through unchanged.
  for (int role : {DYO_ROLE_ACTIVE, DYO_ROLE_PASSIVE, DYO_ROLE_JUNIOR}) {
    FakeEnv env;
    const SyncState s = InitialExchange(env, role);
    EXPECT_EQ(s.conf_owed, role != DYO_ROLE_ACTIVE) << role;
    EXPECT_EQ(s.start_role, role);
  }
}

// One periodic pass: what is sent and what stays owed.
struct PassCase {
  const char* name;
  bool alive_by_net, alive_by_expander;
  int start_role, local_role, remote_role;
  bool status_changed, status_owed, conf_changed, conf_owed;
  std::deque<int> answers;
  std::string sent;
  bool status_owed_after, conf_owed_after;
};

// Lets gtest print a failing case by its name instead of dumping the whole struct.
void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class SyncPassTable : public ::testing::TestWithParam<PassCase> {};

// Builds SyncState directly rather than through InitialExchange, so each row can start with any
// combination of owed bits and roles.
TEST_P(SyncPassTable, SendsWhatChangedOrIsOwed) {
  dyo::testing::TempRoot root;
  const PassCase& c = GetParam();
  FakeEnv env;
  env.alive_by_net = c.alive_by_net;
  env.alive_by_expander = c.alive_by_expander;
  env.local_role = c.local_role;
  env.remote_role = c.remote_role;
  env.status_changed = c.status_changed;
  env.conf_changed = c.conf_changed;
  env.answers = c.answers;
  SyncState s;
  s.start_role = c.start_role;
  s.status_owed = c.status_owed;
  s.conf_owed = c.conf_owed;
  SyncPass(s, env);
  EXPECT_EQ(env.sent, c.sent);
  EXPECT_EQ(s.status_owed, c.status_owed_after);
  EXPECT_EQ(s.conf_owed, c.conf_owed_after);
  // A flag is cleared only by the delivery it starts.
  if (c.sent.find("23") != std::string::npos) {
    EXPECT_FALSE(env.status_changed);
  }
  // When nothing is sent, the flag is left alone. In AwayOnBothChannels, for example,
  // status_changed stays true while status_owed also becomes true.
  if (c.sent.empty()) {
    EXPECT_EQ(env.status_changed, c.status_changed);
  }
}

// Short aliases keep each row on one line. In a row, the three roles are start, local and remote,
// in that order.
constexpr int A = DYO_ROLE_ACTIVE, P = DYO_ROLE_PASSIVE, J = DYO_ROLE_JUNIOR;

// Two rows as traces. In PassiveWaitsForActive, conf_owed is true but the node started passive and
// the remote is junior, so PushConf returns before it clears or sends anything. In
// FailedStatusDoesNotHoldConf, the status answer -1 leaves the status owed, yet the configuration
// is still sent and gets 0. The lambda turns each row's name into the test's name, so the names
// must be unique.
INSTANTIATE_TEST_SUITE_P(
    SyncStep, SyncPassTable,
    ::testing::Values(
        PassCase{"NothingChanged", true, true, A, A, P, false, false, false, false, {}, "", false, false},
        PassCase{"StatusChanged", true, true, A, A, P, true, false, false, false, {0}, "23", false, false},
        PassCase{"StatusOwed", true, true, P, P, A, false, true, false, false, {0}, "23", false, false},
        PassCase{"StatusRefusedStaysOwed",
                 true,
                 true,
                 A,
                 A,
                 P,
                 true,
                 false,
                 false,
                 false,
                 {-2},
                 "23",
                 true,
                 false},
        // Unreachable by network: nothing is sent; the status is owed only
        // when the expander does not see the partner either.
        PassCase{"AwayOnBothChannels", false, false, A, A, P, true, false, true, false, {}, "", true, false},
        PassCase{"AwayByNetworkOnly", false, true, A, A, P, true, false, true, false, {}, "", false, false},
        PassCase{"ActiveConfChanged", true, true, A, A, P, false, false, true, false, {0}, "9", false, false},
        PassCase{
            "ConfRefusedStaysOwed", true, true, A, A, P, false, false, true, false, {-3}, "9", false, true},
        // A change of the configuration on a node that is not active is not
        // its to send.
        PassCase{
            "PassiveConfChangeIgnored", true, true, P, P, A, false, false, true, false, {}, "", false, false},
        PassCase{"PassiveAsksActive", true, true, P, P, A, false, false, false, true, {0}, "9", false, false},
        // A node that did not start active waits for an active partner.
        PassCase{
            "PassiveWaitsForActive", true, true, P, P, J, false, false, false, true, {}, "", false, true},
        PassCase{"JuniorWaitsForActive", true, true, J, J, P, false, false, false, true, {}, "", false, true},
        PassCase{
            "BothInOnePass", true, true, A, A, P, true, false, true, false, {0, 0}, "23 9", false, false},
        PassCase{"FailedStatusDoesNotHoldConf",
                 true,
                 true,
                 A,
                 A,
                 P,
                 true,
                 false,
                 true,
                 false,
                 {-1, 0},
                 "23 9",
                 true,
                 false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
