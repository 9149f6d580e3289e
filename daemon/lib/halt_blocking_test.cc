/*
 * Tests HaltBlocking::Check through Node. Node is a fake whose fields answer each probe, and whose
 * counters record key removals, power-off checks, halt queries and health rechecks. Each test sets
 * the role, keys, operation and answers, runs Check one or more times on one HaltBlocking, and
 * compares the return value and the counters. Passive cases cover when the local key is removed.
 * Active cases cover the flags asked for and when a recheck becomes due. The last cases cover a
 * failed recheck staying due, a junior role dropping it and an unknown role failing.
 */
#include "daemon/lib/halt_blocking.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/dyo_types.h"

namespace {

using dyo::volmon::HaltBlocking;
using dyo::volmon::HaltProbes;

// The defaults describe a passive node holding its own key, with an active partner seen by neither
// heartbeat and no operation, so Passive reaches the power-off check.
struct Node {
  int role = DYO_ROLE_PASSIVE;
  int remote_role = DYO_ROLE_ACTIVE;
  int op = DYO_OP_NONE;
  bool net = false, expander = false;
  bool local_key = true, remote_key = false;
  int remove_rc = 0;
  int poweroff_rc = 0;
  int poweroff_kind = 0;
  std::string poweroff_text;
  int halt_rc = 0;
  DYO_HALT_CHECK halt_answer{};
  int healthy_rc = 0;

  int removed = 0, poweroff_checks = 0, halt_calls = 0, healthy_checks = 0;
  int halt_flags = -1;

  HaltProbes Probes() {
    // Positional aggregate initialisation: the lambdas must follow the field order of HaltProbes
    // exactly.
    return HaltProbes{
        [this] { return role; },
        [this] { return remote_role; },
        [this] { return op; },
        [this] { return net; },
        [this] { return expander; },
        [this](int node) { return node == DYO_NODE_LOCAL ? local_key : remote_key; },
        [this] {
          // A successful removal clears the key, so a later Check on the same node finds no local
          // key.
          if (remove_rc == 0) local_key = false;
          return ++removed, remove_rc;
        },
        [this](DYO_POWEROFF_CHECK* r) {
          ++poweroff_checks;
          r->kind = poweroff_kind;
          // Copying at most size-1 bytes into the zero-initialised record keeps the text
          // terminated.
          std::strncpy(r->text, poweroff_text.c_str(), sizeof r->text - 1);
          return poweroff_rc;
        },
        [this](int flags, DYO_HALT_CHECK* r) {
          ++halt_calls;
          halt_flags = flags;
          *r = halt_answer;
          return halt_rc;
        },
        [this] { return ++healthy_checks, healthy_rc; },
    };
  }
};

TEST(HaltBlocking, PassiveClearsItsKeyOnlyWhenNoBlockingTaskRunsAndNoOperation) {
  struct Case {
    const char* what;
    int op;
    int kind;
    const char* text;
    bool partner_active_seen;
    int rc;
    bool removed;
  };
  // Removal, and with it one health recheck, happens only with no operation and no active partner
  // seen, and only when the kind is 0 or the text is empty. Takeover, switchover and failover
  // fail. Other operations leave the key untouched.
  const Case cases[] = {
      {"tasks ended", DYO_OP_NONE, 0, "", false, 0, true},
      {"second-class tasks only", DYO_OP_NONE, 0, "scrub", false, 0, true},
      {"blocking task without text", DYO_OP_NONE, 1, "", false, 0, true},
      {"blocking task runs", DYO_OP_NONE, 1, "rebuild", false, 0, false},
      {"upgrade", DYO_OP_UPGRADE, 0, "", false, 0, false},
      {"partner boot-device upgrade", DYO_OP_REMOTE_SATADOM_UPGRADE, 0, "", false, 0, false},
      {"recovery", DYO_OP_RECOVER, 0, "", false, 0, false},
      {"takeover", DYO_OP_TAKEOVER, 0, "", false, -1, false},
      {"switchover", DYO_OP_SWITCHOVER, 0, "", false, -1, false},
      {"failover", DYO_OP_FAILOVER, 0, "", false, -1, false},
      {"active partner seen", DYO_OP_NONE, 0, "", true, 0, false},
  };
  for (const auto& c : cases) {
    Node n;
    n.op = c.op;
    n.poweroff_kind = c.kind;
    n.poweroff_text = c.text;
    // Seeing the partner by net alone suffices. With remote_role active by default, the pass stops
    // there.
    n.net = c.partner_active_seen;
    HaltBlocking halt(n.Probes());
    EXPECT_EQ(halt.Check(), c.rc) << c.what;
    EXPECT_EQ(n.removed, c.removed ? 1 : 0) << c.what;
    EXPECT_EQ(n.healthy_checks, c.removed ? 1 : 0) << c.what;
    // With an operation under way, Check returns before the power-off check.
    if (c.op != DYO_OP_NONE) {
      EXPECT_EQ(n.poweroff_checks, 0) << c.what;
    }
  }
}

TEST(HaltBlocking, PassiveClearsTheKeyWhenThePartnerIsNotActive) {
  Node n;
  n.net = n.expander = true;
  // Both heartbeats see the partner, but a junior partner does not count, so the key is removed.
  n.remote_role = DYO_ROLE_JUNIOR;
  HaltBlocking halt(n.Probes());
  EXPECT_EQ(halt.Check(), 0);
  EXPECT_EQ(n.removed, 1) << "a partner that is not active does not hold the tasks";
}

TEST(HaltBlocking, PassiveFailures) {
  {
    Node n;
    // A failed power-off check fails the pass before any removal.
    n.poweroff_rc = -1;
    HaltBlocking halt(n.Probes());
    EXPECT_EQ(halt.Check(), -1);
    EXPECT_EQ(n.removed, 0);
  }
  {
    Node n;
    // A failed removal returns before pending_ is set, so no recheck is due.
    n.remove_rc = -1;
    HaltBlocking halt(n.Probes());
    EXPECT_EQ(halt.Check(), -1);
    EXPECT_FALSE(halt.RecheckPending());
  }
  {
    Node n;
    // Without the local key, Passive returns before the power-off check.
    n.local_key = false;
    HaltBlocking halt(n.Probes());
    EXPECT_EQ(halt.Check(), 0);
    EXPECT_EQ(n.poweroff_checks, 0);
  }
}

// Builds a halt-query answer. The size-1 copies into a zero-filled record keep both texts
// terminated.
DYO_HALT_CHECK Answer(int originHas, const char* originText, int partnerHas, const char* partnerText) {
  DYO_HALT_CHECK r{};
  r.originHas = originHas;
  std::strncpy(r.originText, originText, sizeof r.originText - 1);
  r.partnerHas = partnerHas;
  std::strncpy(r.partnerText, partnerText, sizeof r.partnerText - 1);
  return r;
}

TEST(HaltBlocking, ActiveAsksForTheKeysThatExistAndRechecksWhenTheirTasksEnded) {
  struct Case {
    const char* what;
    bool local, remote;
    DYO_HALT_CHECK answer;
    int flags;
    bool recheck;
  };
  // flags include ORIGIN when the local key exists and PARTNER when the remote one does. A side's
  // answer counts only if its key exists. For example, "partner's ended" ignores origin's
  // "rebuild" and is due because partnerHas is 0.
  const Case cases[] = {
      {"own tasks still run", true, false, Answer(1, "rebuild", 0, ""), DYO_HALT_ORIGIN, false},
      {"own tasks ended", true, false, Answer(0, "", 0, ""), DYO_HALT_ORIGIN, true},
      {"own flag without text", true, false, Answer(1, "", 0, ""), DYO_HALT_ORIGIN, true},
      {"partner's ended", false, true, Answer(1, "rebuild", 0, ""), DYO_HALT_PARTNER, true},
      {"partner's run", false, true, Answer(0, "", 1, "scrub"), DYO_HALT_PARTNER, false},
      {"both run", true, true, Answer(1, "a", 1, "b"), DYO_HALT_ORIGIN | DYO_HALT_PARTNER, false},
      {"partner's ended, own run", true, true, Answer(1, "a", 0, ""), DYO_HALT_ORIGIN | DYO_HALT_PARTNER,
       true},
  };
  for (const auto& c : cases) {
    Node n;
    n.role = DYO_ROLE_ACTIVE;
    n.local_key = c.local;
    n.remote_key = c.remote;
    n.halt_answer = c.answer;
    HaltBlocking halt(n.Probes());
    EXPECT_EQ(halt.Check(), 0) << c.what;
    EXPECT_EQ(n.halt_flags, c.flags) << c.what;
    EXPECT_EQ(n.healthy_checks, c.recheck ? 1 : 0) << c.what;
    // The active path never removes a key.
    EXPECT_EQ(n.removed, 0) << c.what;
  }
}

TEST(HaltBlocking, ActiveWithoutKeysAsksNothingAndAFailedAskFails) {
  Node n;
  n.role = DYO_ROLE_ACTIVE;
  n.local_key = false;
  HaltBlocking halt(n.Probes());
  // With neither key, Active returns 1, which Check turns into 0 without querying.
  EXPECT_EQ(halt.Check(), 0);
  EXPECT_EQ(n.halt_calls, 0);

  n.local_key = true;
  n.halt_rc = -2;
  // Any nonzero query result makes Check return -1, not the query's own value.
  EXPECT_EQ(halt.Check(), -1);
  EXPECT_EQ(n.healthy_checks, 0);
}

TEST(HaltBlocking, AFailedRecheckStaysDueAndJuniorDropsIt) {
  Node n;
  n.role = DYO_ROLE_ACTIVE;
  n.halt_answer = Answer(0, "", 0, "");
  n.healthy_rc = -1;
  HaltBlocking halt(n.Probes());
  // The default local key with originHas 0 makes a recheck due, and the failing health check keeps
  // it due.
  EXPECT_EQ(halt.Check(), 0);
  EXPECT_TRUE(halt.RecheckPending());

  // Without keys the pass ends at once: the recheck stays due.
  n.local_key = false;
  EXPECT_EQ(halt.Check(), 0);
  EXPECT_TRUE(halt.RecheckPending());
  // No recheck was tried on that pass.
  EXPECT_EQ(n.healthy_checks, 1);

  n.local_key = true;
  n.healthy_rc = 0;
  n.halt_answer = Answer(1, "rebuild", 0, "");
  // Tasks run again, so nothing new is due, but the recheck still pending runs and succeeds.
  EXPECT_EQ(halt.Check(), 0);
  EXPECT_FALSE(halt.RecheckPending()) << "the due recheck ran";
  EXPECT_EQ(n.healthy_checks, 2);

  n.healthy_rc = -1;
  n.halt_answer = Answer(0, "", 0, "");
  // The return value is ignored; only the pending state matters here.
  halt.Check();
  ASSERT_TRUE(halt.RecheckPending());
  n.role = DYO_ROLE_JUNIOR;
  // A junior role clears the pending recheck without running it.
  EXPECT_EQ(halt.Check(), 0);
  EXPECT_FALSE(halt.RecheckPending());
}

TEST(HaltBlocking, UnknownRoleFails) {
  Node n;
  n.role = DYO_ROLE_UNKNOWN;
  HaltBlocking halt(n.Probes());
  EXPECT_EQ(halt.Check(), -1);
  // An unknown role fails before any recheck.
  EXPECT_EQ(n.healthy_checks, 0);
}

}  // namespace
