// The boot procedure's decisions, with the link check, the partner's answer
// and the role transitions replaced by recorders.
#include "daemon/boot_procedure.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "platform/testing/temp_root.h"

namespace dyo::boot {
namespace {

using testing::TempRoot;

// Only the five fields the boot decision reads are set; every other field stays zero.
DYO_BOOT_INFO_REPLY Reply(int role, int isPartner, int doRecover, int notPartner = 0, int installing = 0) {
  DYO_BOOT_INFO_REPLY r{};
  r.role = role;
  r.isPartner = isPartner;
  r.doRecover = doRecover;
  r.notPartner = notPartner;
  r.installing = installing;
  return r;
}

// Scripted answers and the calls made.
struct Script {
  // The last result is never popped, so a script with a single entry gives the same verdict on
  // every pass.
  std::deque<int> links;  // DYOChkLink results, one per pass
  // When the list is empty, an ask answers 0 and copies `reply`.
  std::deque<int> asks;   // 0 answered, -1 failed, one per ask
  DYO_BOOT_INFO_REPLY reply{};
  int disks = 1;
  int activeResult = 1;  // DYOBecomeActive: 1 may not become active (then junior)
  int recoverResult = 0;
  int passiveResult = 0;
  std::vector<std::string> calls;

  // Each action but hasAnyDisk appends its name, with the argument where it has one, to calls. A
  // case's expected string is therefore the exact order of the decisions taken.
  BootActions Actions() {
    BootActions a;
    a.chkLink = [this](FILE**) {
      calls.push_back("link");
      const int v = links.front();
      if (links.size() > 1) links.pop_front();
      return v;
    };
    a.askRemote = [this](DYO_BOOT_INFO_REPLY* r) {
      calls.push_back("ask");
      int v = 0;
      if (!asks.empty()) {
        v = asks.front();
        asks.pop_front();
      }
      if (v == 0) *r = reply;
      return v;
    };
    a.unlockRemote = [this] {
      calls.push_back("unlockRemote");
      return 0;
    };
    a.hasAnyDisk = [this] { return disks; };
    a.becomeActive = [this](int wake) {
      calls.push_back("active(" + std::to_string(wake) + ")");
      return activeResult;
    };
    a.goToJunior = [this] {
      calls.push_back("junior");
      return -1;  // returns only when the restart did not happen
    };
    a.autoRecover = [this](const DYO_BOOT_INFO_REPLY*) {
      calls.push_back("recover");
      return recoverResult;
    };
    a.becomePassive = [this](int flag) {
      calls.push_back("passive(" + std::to_string(flag) + ")");
      return passiveResult;
    };
    a.removeQueues = [this] {
      calls.push_back("removeQueues");
      return 0;
    };
    return a;
  }
};

// Joins with single spaces, e.g. {"link", "ask"} gives "link ask".
std::string Join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

TEST(BootProcedure, DecisionTable) {
  struct Case {
    const char* name;
    int link;
    DYO_BOOT_INFO_REPLY reply;
    int disks;
    int recoverResult;
    int expect;
    const char* calls;
    const char* marker;  // left on "/", or nullptr
  };
  // Link results 0 and 2 go straight to active with wake 1, and activeResult defaults to 1, so
  // those cases end in junior and -1. Only the passive outcomes return 0. The "no pair yet" case
  // recovers despite isPartner 0 because doRecover is set.
  const Case cases[] = {
      {"alone: try active, may not: junior", 0, {}, 1, 0, -1, "link active(1) junior", nullptr},
      {"partner just starting: try active", 2, {}, 1, 0, -1, "link active(1) junior", nullptr},
      {"alone without disks", 0, {}, 0, 0, -1, "link junior", "/.nodisk"},
      {"partner installing", 1, Reply(DYO_ROLE_ACTIVE, 1, 0, 0, 1), 1, 0, -1, "link ask junior", nullptr},
      {"active partner, our partner, nothing to recover", 1, Reply(DYO_ROLE_ACTIVE, 1, 0), 1, 0, 0,
       "link ask removeQueues passive(1)", nullptr},
      {"active partner, passive without disks", 1, Reply(DYO_ROLE_ACTIVE, 1, 0), 0, 0, -1,
       "link ask removeQueues junior", "/.nodisk"},
      {"active partner, our partner, recover first", 1, Reply(DYO_ROLE_ACTIVE, 1, 1), 1, 0, 0,
       "link ask removeQueues recover passive(1)", nullptr},
      {"active partner, recover fails", 1, Reply(DYO_ROLE_ACTIVE, 1, 1), 1, -1, -1,
       "link ask removeQueues recover", nullptr},
      {"active partner, not its partner, no recovery", 1, Reply(DYO_ROLE_ACTIVE, 0, 0), 1, 0, -1,
       "link ask removeQueues junior", "/.dyo_local_is_third_host"},
      {"active partner, no pair yet: recover and join", 1, Reply(DYO_ROLE_ACTIVE, 0, 1), 1, 0, 0,
       "link ask removeQueues recover passive(1)", nullptr},
      {"passive partner: try active", 1, Reply(DYO_ROLE_PASSIVE, 1, 0), 1, 0, -1, "link ask active(1) junior",
       nullptr},
      {"partner names a third host", 1, Reply(DYO_ROLE_PASSIVE, 0, 0, 1), 1, 0, -1, "link ask junior",
       "/.dyo_local_is_third_host"},
      {"link check fails", -1, {}, 1, 0, -1, "link", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh root per case, so a marker one case leaves cannot show up in the next.
    TempRoot root;
    Script s;
    s.links = {c.link};
    s.reply = c.reply;
    s.disks = c.disks;
    s.recoverResult = c.recoverResult;
    FILE* lock = nullptr;
    EXPECT_EQ(RunBootProcedure(&lock, s.Actions()), c.expect);
    EXPECT_EQ(Join(s.calls), c.calls);
    // Each of the two markers must exist exactly when the case names it, and never otherwise.
    for (const char* marker : {"/.nodisk", "/.dyo_local_is_third_host"})
      EXPECT_EQ(root.Exists(marker), c.marker != nullptr && std::string(c.marker) == marker) << marker;
    if (c.expect == 0) {
      EXPECT_NE(root.Log().find("Boot done"), std::string::npos);
    }
  }
}

TEST(BootProcedure, ActiveResultsEndTheProcedure) {
  struct Case {
    int active;
    int expect;
    const char* log;
  };
  // Results 0 and -1 from becomeActive both end without junior: 0 logs "Boot done" and returns 0,
  // and -1 logs the failure and returns -1.
  for (const Case& c : {Case{0, 0, "Boot done"}, Case{-1, -1, "Failed to boot done"}}) {
    TempRoot root;
    Script s;
    s.links = {0};
    s.activeResult = c.active;
    FILE* lock = nullptr;
    EXPECT_EQ(RunBootProcedure(&lock, s.Actions()), c.expect);
    EXPECT_EQ(Join(s.calls), "link active(1)");
    EXPECT_NE(root.Log().find(c.log), std::string::npos);
  }
}

// A takeover, switchover or failover in progress must not wake the partner.
TEST(BootProcedure, MoveInProgressDoesNotWakeThePartner) {
  TempRoot root;
  root.MakeDir("/tmp/dyo");
  // The runtime status holds the takeover value combined with another bit. The expected
  // "active(0)" shows this counts as a move in progress.
  ASSERT_EQ(
      DYOSetHAStatus(DYO_NODE_HA, DYO_STATUS_RUNTIME_STATUS, std::to_string(DYO_OP_TAKEOVER | 2).c_str()), 0);
  Script s;
  s.links = {0};
  FILE* lock = nullptr;
  RunBootProcedure(&lock, s.Actions());
  EXPECT_EQ(Join(s.calls), "link active(0) junior");
}

// A partner that does not answer: both boot locks go and the link check runs
// again, as often as it takes.
TEST(BootProcedure, SilentPartnerReleasesBothBootLocksAndChecksTheLinksAgain) {
  TempRoot root;
  root.MakeDir("/tmp/dyo");
  Script s;
  s.links = {1};
  // Three failed asks and then an answer. Each failure records unlockRemote and loops back to the
  // link check, and the single link entry 1 serves all four passes.
  s.asks = {-1, -1, -1, 0};
  s.reply = Reply(DYO_ROLE_ACTIVE, 1, 0);
  FILE* lock = nullptr;
  BootActions a = s.Actions();
  const auto link = a.chkLink;
  int locked = 0;
  // The wrapper takes the real boot lock the way the link check does. Each pass expects a null
  // handle first, so a lock still held from the previous pass would fail here.
  a.chkLink = [&](FILE** handle) {
    // The link check takes the boot lock; it must be free again on each pass.
    EXPECT_EQ(*handle, nullptr);
    EXPECT_EQ(DYOFileLock(DYO_LOCK_BOOT_PROCEDURE, 0, handle), 0);
    ++locked;
    return link(handle);
  };
  EXPECT_EQ(RunBootProcedure(&lock, a), 0);
  // Four passes: three failed asks plus the one that was answered.
  EXPECT_EQ(locked, 4);
  EXPECT_EQ(
      Join(s.calls),
      "link ask unlockRemote link ask unlockRemote link ask unlockRemote link ask removeQueues passive(1)");
  const std::string log = root.Log();
  size_t n = 0;
  // Counts non-overlapping matches by starting each search one past the previous hit; each failed
  // ask logs the message once.
  for (size_t pos = 0; (pos = log.find("Failed to get information from remote", pos)) != std::string::npos;
       ++pos)
    ++n;
  EXPECT_EQ(n, 3u);
  // After the successful pass the lock from the last link check is still held, so the test
  // releases it.
  if (lock != nullptr) DYOFileUnlock(&lock);
}

// With flag 0 only the role is set; flag 1 also creates the hardware monitor's marker under
// /tmp/dyo.
TEST(BootProcedure, BecomePassiveSetsTheRoleAndTheHardwareMonitorsMarker) {
  TempRoot root;
  root.MakeDir("/tmp/dyo");
  EXPECT_EQ(BecomePassive(0), 0);
  EXPECT_FALSE(root.Exists("/tmp/dyo/passive_role_for_tormd"));
  char role[8] = {};
  ASSERT_EQ(DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_ROLE, role, sizeof role), 1);
  EXPECT_STREQ(role, "2");
  EXPECT_EQ(BecomePassive(1), 0);
  EXPECT_TRUE(root.Exists("/tmp/dyo/passive_role_for_tormd"));
}

}  // namespace
}  // namespace dyo::boot
