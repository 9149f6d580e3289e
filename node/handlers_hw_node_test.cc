// SyncEncFanStatus (27), LoadNodeInfo (33) and AdjustSysDisk (29) on one
// node, with the chassis stand-in for the readers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/file_lock.h"
#include "core/status_store.h"
#include "node/enc_list_payload.h"
#include "node/hw_chassis_testing.h"
#include "node/hw_info.h"
#include "node/mgr_handlers.h"
#include "node/sys_disk_adjust.h"
#include "platform/enclosure.h"
#include "platform/timings.h"

namespace dyo::hw {
namespace {

using testing::From;
using testing::kEnc2;

class NodeHandlers : public testing::ChassisInventory {
 protected:
  // Reads the failed-enclosure text into a zeroed 256-byte buffer. If the read returns non-zero,
  // the result is "<failed>", which differs from both the empty text and any enclosure name the
  // checks expect.
  static std::string FailedEnc() {
    char buf[256] = {};
    return DYOHWGetFailedEncHardware(buf, sizeof buf) == 0 ? buf : "<failed>";
  }
  // Builds a LoadNodeInfo record for the given pass. Its payload is just the 4-byte wanted role,
  // so dataSize is 4, the size the forwarded table cases check.
  static DYO_MSG Ask(From from, int32_t role) {
    DYO_MSG m = Msg(DYOCmd::LoadNodeInfo, from);
    std::memcpy(m.data, &role, sizeof role);
    m.dataSize = sizeof role;
    return m;
  }
  // Sets the local remote-handler-ready key and the partner's liveness together, so one flag per
  // case covers both. The ASSERT inside this void helper returns only from the helper, not from
  // the test.
  static void HandlerReady(bool yes) {
    ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_REMOTE_HANDLER_READY, yes ? "yes" : "no"), 0);
    PartnerAlive(yes);
  }
  // Copies a whole DYO_NODE_INFO_UI from the payload without looking at dataSize, so callers check
  // dataSize before trusting the result.
  static DYO_NODE_INFO_UI Summary(const DYO_MSG& m) {
    DYO_NODE_INFO_UI info{};
    std::memcpy(&info, m.data, sizeof info);
    return info;
  }
};

TEST_F(NodeHandlers, FanSyncRunsFromTheActiveNodeAndStoresBothViews) {
  // A null record is refused before any pass runs.
  EXPECT_EQ(DYOHandleSyncEncFanStatus(nullptr), -1);
  // Bit 1 of failed_by marks the first fan of kEnc2 as failed in board 1's reading only; board 0
  // reads it as healthy.
  Change([](chassis::State& s) {
    s.Find(kEnc2)->fans[0].failed_by = 1u << 1;  // only board 1 reads it failed
  });
  PartnerAlive(true);
  DYO_MSG m = Msg(DYOCmd::SyncEncFanStatus, From::kOrigin);
  // The origin pass on the active board 0 forwards (sendToRemote 1) with one record, its own view.
  // It stores nothing yet, so no enclosure is reported failed.
  ASSERT_EQ(DYOHandleSyncEncFanStatus(&m), 0) << root_.Log();
  EXPECT_EQ(m.sendToRemote, 1);
  ASSERT_EQ(m.dataSize, kOneRecord);
  EXPECT_EQ(FailedEnc(), "");

  // The passive node (board 1) adds its view and answers both.
  Roles(DYO_ROLE_PASSIVE, DYO_ROLE_ACTIVE);
  // Board 1's reading is the one in which ENC-2's first fan has failed.
  Board(1);
  // The copy is the record as the peer receives it: sendToRemote cleared and sn set to the
  // partner's serial.
  DYO_MSG peer = m;
  peer.sendToRemote = 0;
  std::strcpy(peer.sn, testing::kPartnerSerial);
  ASSERT_EQ(DYOHandleSyncEncFanStatus(&peer), 0) << root_.Log();
  // The peer appends its own record, so the payload holds two. The second element of the pair is
  // board 1's view, where fan 0 of the enclosure at index 1 reads failed.
  ASSERT_EQ(peer.dataSize, kTwoRecords);
  EXPECT_EQ(TakePair(&peer).second.enc[1].fanStatus[0], enclosure::kSensorFailed);
  // The passive node stores the pair as well, so its failed-enclosure text already names ENC-2.
  EXPECT_EQ(FailedEnc(), "ENC-2");
  DYO_MSG twice = peer;
  EXPECT_EQ(DYOHandleSyncEncFanStatus(&twice), -1) << "a peer pass takes one record";

  // Back on the active node the pair is stored.
  Roles(DYO_ROLE_ACTIVE, DYO_ROLE_PASSIVE);
  Board(0);
  const DYO_ENC_LIST_INFO none{};
  // Two empty lists wipe the stored status, so that the result of the return pass starts from
  // nothing.
  ASSERT_EQ(DYOHWWriteFanPowerStatus(&none, &none), 0);
  DYO_MSG back = peer;
  std::strcpy(back.sn, testing::kSerial);
  back.isRequest = 0;
  back.result = 0;
  // With result 0 (partner failure) the return pass is refused and stores nothing, so the text
  // stays empty.
  EXPECT_EQ(DYOHandleSyncEncFanStatus(&back), -1);
  EXPECT_EQ(FailedEnc(), "");
  back.result = 1;
  // With result 1 the pair is stored, and the active node now reports board 1's failure of ENC-2.
  ASSERT_EQ(DYOHandleSyncEncFanStatus(&back), 0);
  EXPECT_EQ(FailedEnc(), "ENC-2");

  // Without the partner the active node stores its own view and forgets
  // the partner's.
  PartnerAlive(false);
  // With the partner gone, the origin pass does not forward. It stores board 0's view alone, which
  // drops the ENC-2 failure taken from the partner.
  DYO_MSG alone = Msg(DYOCmd::SyncEncFanStatus, From::kOrigin);
  ASSERT_EQ(DYOHandleSyncEncFanStatus(&alone), 0);
  EXPECT_EQ(alone.sendToRemote, 0);
  EXPECT_EQ(FailedEnc(), "");

  // An origin pass on a passive node is refused and logged.
  Roles(DYO_ROLE_PASSIVE, DYO_ROLE_ACTIVE);
  DYO_MSG passive = Msg(DYOCmd::SyncEncFanStatus, From::kOrigin);
  EXPECT_EQ(DYOHandleSyncEncFanStatus(&passive), -1);
  EXPECT_TRUE(Logged("Call sync fan on non-active"));
}

// Which node answers the summary of a role, and when the request fails.
TEST_F(NodeHandlers, NodeSummaryOfTheWantedRole) {
  // A null record is refused.
  EXPECT_EQ(DYOHandleLoadNodeInfo(nullptr), -1);
  // Each case gives the local role, whether the partner's handler is ready, the pass and the
  // wanted role. It also gives the expected return code, whether this node's own summary fills the
  // payload, and the sendToRemote value.
  const struct {
    const char* name;
    int local;
    bool partner;  // its handler ready and on the network
    From from;
    int32_t wanted;
    int rc;
    bool answered;  // 56 bytes of this node's summary
    int sent;
  } cases[] = {
      {"no role 3", DYO_ROLE_ACTIVE, true, From::kOrigin, 3, -1, false, 0},
      {"no role 4", DYO_ROLE_JUNIOR, true, From::kOrigin, DYO_ROLE_JUNIOR, -1, false, 0},
      {"this node", DYO_ROLE_ACTIVE, true, From::kOrigin, DYO_ROLE_ACTIVE, 0, true, 0},
      {"the partner", DYO_ROLE_ACTIVE, true, From::kOrigin, DYO_ROLE_PASSIVE, 0, false, 1},
      {"a junior answers for passive", DYO_ROLE_JUNIOR, true, From::kOrigin, DYO_ROLE_PASSIVE, 0, true, 0},
      {"junior asked by the partner", DYO_ROLE_JUNIOR, true, From::kPeer, DYO_ROLE_PASSIVE, 0, true, 0},
      {"nobody has it", DYO_ROLE_ACTIVE, true, From::kPeer, DYO_ROLE_PASSIVE, -1, false, 0},
      {"partner away, role here", DYO_ROLE_PASSIVE, false, From::kOrigin, DYO_ROLE_PASSIVE, 0, true, 0},
      {"partner away, role there", DYO_ROLE_PASSIVE, false, From::kOrigin, DYO_ROLE_ACTIVE, -1, false, 0},
      {"partner away, its request", DYO_ROLE_ACTIVE, false, From::kPeer, DYO_ROLE_ACTIVE, -1, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The partner's role stays unknown in every case, so the outcome depends on the local role,
    // the partner's readiness and the pass.
    Roles(c.local, DYO_ROLE_UNKNOWN);
    HandlerReady(c.partner);
    DYO_MSG m = Ask(c.from, c.wanted);
    EXPECT_EQ(DYOHandleLoadNodeInfo(&m), c.rc);
    EXPECT_EQ(m.sendToRemote, c.sent);
    // An answered request holds exactly one summary, carrying this node's role and kSerial, even
    // when a junior answers for passive.
    if (c.answered) {
      ASSERT_EQ(m.dataSize, sizeof(DYO_NODE_INFO_UI));
      EXPECT_EQ(Summary(m).role, c.local);
      EXPECT_STREQ(Summary(m).sn, testing::kSerial);
    } else if (c.rc == 0) {
      EXPECT_EQ(m.dataSize, 4u) << "forwarded with the request";
    }
  }
}

TEST_F(NodeHandlers, NodeSummaryReturnPass) {
  HandlerReady(true);
  DYO_MSG m = Ask(From::kReturn, DYO_ROLE_PASSIVE);
  // The payload is laid out as if a partner's summary had come back in a return pass.
  DYO_NODE_INFO_UI partner{};
  partner.role = DYO_ROLE_JUNIOR;  // a junior partner answered for passive
  std::memcpy(m.data, &partner, sizeof partner);
  m.dataSize = sizeof partner;
  EXPECT_EQ(DYOHandleLoadNodeInfo(&m), 0);
  EXPECT_EQ(Summary(m).role, DYO_ROLE_JUNIOR) << "the answer is left in place";
  // Result 0 marks the partner's pass as failed, so the same return pass now reports -1.
  m.result = 0;
  EXPECT_EQ(DYOHandleLoadNodeInfo(&m), -1);
}

class SysDiskAdjust : public testing::ChassisInventory {
 protected:
  // The flag counts as up only when the read on the HA node returns exactly 1.
  static bool FlagUp() {
    char buf[16] = {};
    return DYOGetHAStatus(DYO_NODE_HA, DYO_STATUS_SHOULD_ADJUSTING_SYSTEM_RAID, buf, sizeof buf) == 1;
  }
  // The lock of type 3 is free again.
  static bool LockFree() {
    // If the lock cannot be taken, something still holds it. A successful probe releases the lock
    // at once, so checking leaves it free.
    FILE* h = nullptr;
    if (DYOFileLock(DYO_LOCK_ADJUST_SYS_DISK, 0, &h) != 0) return false;
    DYOFileUnlock(&h);
    return true;
  }
  // Raises the should-adjust flag the same way a new request does.
  static void RequestAgain() {
    ASSERT_EQ(DYOSetHAStatus(DYO_NODE_HA, DYO_STATUS_SHOULD_ADJUSTING_SYSTEM_RAID, "yes"), 0);
  }
};

// Requests that arrive while an adjustment runs are served by one more pass.
TEST_F(SysDiskAdjust, RequestsDuringAPassFoldIntoOneMore) {
  int passes = 0;
  // The first step checks readiness and always passes. The second adjusts; on its first call it
  // raises the flag twice, as two requests arriving mid-pass.
  sysdisk::Steps steps{[] { return true; },
                       [&](std::string*) {
                         if (++passes == 1) {
                           RequestAgain();
                           RequestAgain();
                         }
                         return true;
                       }};
  // Both requests set the same flag, so exactly one more pass runs. After it the flag is down and
  // the lock is released.
  EXPECT_EQ(sysdisk::AdjustUntilDone(steps), 0);
  EXPECT_EQ(passes, 2);
  EXPECT_FALSE(FlagUp());
  EXPECT_TRUE(LockFree());
  EXPECT_TRUE(Logged("Get new sysdisk adjust request."));
}

// Every failure inside the locked part still releases the lock, so the next
// adjustment can run.
TEST_F(SysDiskAdjust, EveryFailureReleasesTheLock) {
  const struct {
    const char* name;
    bool ready, adjusted, flag_removed;
  } cases[] = {
      {"enclosure ids never ready", false, true, false},
      {"storage library fails", true, false, false},
      {"flag gone before the pass", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int looks = 0;
    // The readiness step counts its calls. In the flag-removed case it deletes the flag before
    // answering, so the pass finds no request left.
    sysdisk::Steps steps{[&] {
                           ++looks;
                           if (c.flag_removed)
                             DYORemoveHAStatus(DYO_NODE_HA, DYO_STATUS_SHOULD_ADJUSTING_SYSTEM_RAID);
                           return c.ready;
                         },
                         [&](std::string* error) {
                           *error = "no disk";
                           return c.adjusted;
                         }};
    // Whichever step fails, the run returns -1 and the lock is free afterwards.
    EXPECT_EQ(sysdisk::AdjustUntilDone(steps), -1);
    EXPECT_TRUE(LockFree());
    // A readiness step that never passes is polled exactly kEnclosureIdLooks times before giving
    // up.
    if (!c.ready) {
      EXPECT_EQ(looks, timing::kEnclosureIdLooks);
    }
  }
  int passes = 0;
  // ++passes > 0 is always true, so this adjust step always succeeds and counts its calls. A
  // single pass afterwards shows no failure left a lock or an extra request behind.
  sysdisk::Steps fine{[] { return true; }, [&](std::string*) { return ++passes > 0; }};
  EXPECT_EQ(sysdisk::AdjustUntilDone(fine), 0);
  EXPECT_EQ(passes, 1);
}

TEST_F(SysDiskAdjust, WaitsForTheLockAndRunsOnlyOnTheActiveNodeThatHoldsItsDisks) {
  FILE* held = nullptr;
  // While this handle holds the lock, the run returns -1 and logs that it could not get it.
  ASSERT_EQ(DYOFileLock(DYO_LOCK_ADJUST_SYS_DISK, 0, &held), 0);
  sysdisk::Steps steps{[] { return true; }, [](std::string*) { return true; }};
  EXPECT_EQ(sysdisk::AdjustUntilDone(steps), -1);
  EXPECT_TRUE(Logged("Failed to get lock."));
  DYOFileUnlock(&held);

  // Through the chassis: board 0 holds its disks; board 1 holds none.
  DYO_MSG m = Msg(DYOCmd::AdjustSysDisk, From::kOrigin);
  // The origin pass on board 0, which holds its disks, succeeds and empties the 4-byte payload.
  // Board 1 holds no disk it sees, so the same record fails there and the lock is released.
  m.dataSize = 4;
  EXPECT_EQ(DYOHandleAdjustSysDisk(&m), 0) << root_.Log();
  EXPECT_EQ(m.dataSize, 0u);
  Board(1);
  EXPECT_EQ(DYOHandleAdjustSysDisk(&m), -1);
  EXPECT_TRUE(LockFree());
  EXPECT_TRUE(Logged("this board holds no disk it sees"));

  // Once this node is passive, the handler refuses before adjusting anything.
  Roles(DYO_ROLE_PASSIVE, DYO_ROLE_ACTIVE);
  EXPECT_EQ(DYOHandleAdjustSysDisk(&m), -1);
  EXPECT_TRUE(Logged("Call adjust-sys-disk on non-active"));
}

TEST_F(SysDiskAdjust, EnclosureIdsThroughTheChassis) {
  // The starting inventory passes the readiness check.
  EXPECT_TRUE(sysdisk::AllEnclosuresReady());
  Change([](chassis::State& s) {
    // Adding DYO_MAX_ENCLOSURES enclosures with distinct ids on top of the existing ones exceeds
    // the limit, so the check fails and logs the count.
    for (int i = 0; i < DYO_MAX_ENCLOSURES; ++i) {
      chassis::Enclosure e;
      e.unique_id = 0x100 + i;
      e.eeprom = "MORE-" + std::to_string(i);
      s.enclosures.push_back(e);
    }
  });
  EXPECT_FALSE(sysdisk::AllEnclosuresReady());
  EXPECT_TRUE(Logged("Get more than 15 enclosures"));
  // Pointing the chassis directory at a path that does not exist also fails the check.
  setenv("DYO_CHASSIS_DIR", root_.Path("/missing").c_str(), 1);
  EXPECT_FALSE(sysdisk::AllEnclosuresReady());
}

}  // namespace
}  // namespace dyo::hw
