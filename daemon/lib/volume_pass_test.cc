/*
 * Tests VolumePass with World: each probe reads a plain field or counts its call, so a test
 * changes fields between Run calls and then checks the counters. Settled makes one pass so that
 * the first scan's differences from the empty remembered texts are already handled, then zeroes
 * the send, adjust and crash counters. The cases cover the delivery rules, resending undelivered
 * texts and arrays, the system-array count rule and its lock, the crash report, the split between
 * active and passive roles, the partner-memory watch and the health recheck.
 */
#include "daemon/lib/volume_pass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/dyo_types.h"
#include "core/mgr_client.h"

namespace {

using dyo::volmon::Md0FellBelow;
using dyo::volmon::MdInfoDelivered;
using dyo::volmon::Reply;
using dyo::volmon::SpaceRaidDelivered;
using dyo::volmon::VolumePass;
using dyo::volmon::VolumeProbes;

// What the monitor sees of the node, the partner and the manager, and what it
// asked for.
struct World {
  int role = DYO_ROLE_ACTIVE;
  bool alive_by_net = true;
  int remote_memory = 1024;
  int changed_arrays = 0;
  int space_scan_rc = 0;
  // The text the space scan returns; changing it between passes is how a test makes a space
  // change.
  std::string spaces = "uuid-a,uuid-b";
  // The partner off the network: the manager answers success without
  // payload, as the active node's handler does when it cannot forward.
  bool partner_reachable = true;
  int space_send_rc = DYO_MGR_REQ_OK;
  // Doubles as the starting count that Settled passes to the constructor, so a settled pass sees
  // no drop.
  int md0 = 3;
  int lock_rc = 0;
  int disk_updated = 0;
  int busy_before = 0, busy_now = 0;
  int healthy_rc = 0;

  int ask_remote = 0, space_sends = 0, md_sends = 0, adjusts = 0, crashes = 0;
  int lock_held = 0, locks_taken = 0, hw_updates = 0, halt_checks = 0, healthy_checks = 0;
  int refreshes = 0, array_scans = 0;
  // Failing updateHwInfo and checkHaltBlocking through this value must not make Run return false.
  int side_rc = 0;  // of UpdateHWInfo and checkHaltBlocking

  // VolumeProbes is brace-initialised in field order, so these lambdas must follow its declaration
  // order. Each counting probe uses a comma expression: it increments, then returns the value.
  VolumeProbes Probes() {
    return VolumeProbes{
        [this] { return role; },
        [this] { return alive_by_net; },
        [this] { return remote_memory; },
        [this] { return ++ask_remote, DYO_MGR_REQ_OK; },
        [this] { return ++array_scans, changed_arrays; },
        [this](char* text, int size) {
          // Copies at most size-1 bytes into ActivePass's zero-filled buffer, so the text stays
          // NUL-terminated.
          std::strncpy(text, spaces.c_str(), static_cast<size_t>(size) - 1);
          return space_scan_rc;
        },
        [this] {
          ++space_sends;
          // An unreachable partner gets success with an empty payload, which SpaceRaidDelivered
          // refuses. The full 11700-byte size is accepted.
          return Reply{space_send_rc, partner_reachable ? uint32_t{dyo::volmon::kSpaceRaidTextSize} : 0u};
        },
        [this] {
          ++md_sends;
          // A payload larger than the 540-byte header counts as delivered; 0 does not.
          return Reply{DYO_MGR_REQ_OK, partner_reachable ? uint32_t{540 + 132} : 0u};
        },
        [this] { return ++refreshes, 0; },
        [this] { return disk_updated; },
        [this](bool take) {
          // Releasing is counted without any check. A failed take returns lock_rc and counts
          // nothing, so lock_held back at 0 shows that every take was released.
          if (!take) return --lock_held, 0;
          if (lock_rc != 0) return lock_rc;
          return ++lock_held, ++locks_taken, 0;
        },
        [this] { return md0; },
        [this] { return ++adjusts, 0; },
        [this] { return ++crashes, DYO_MGR_REQ_OK; },
        [this] { return ++hw_updates, side_rc; },
        [this] { return ++halt_checks, side_rc; },
        [this] { return busy_before; },
        [this] { return busy_now; },
        [this] { return ++healthy_checks, healthy_rc; },
    };
  }
};

// A pass over an unchanged node, so the first pass's changes are behind.
VolumePass Settled(World& w) {
  // The first pass sees "uuid-a,uuid-b" against empty remembered texts, so it sends, adjusts and
  // reports a crash. Only those four counters are reset: refreshes, hw_updates and halt_checks
  // keep this pass's calls.
  VolumePass pass(w.Probes(), w.md0);
  pass.Run();
  w.space_sends = w.md_sends = w.adjusts = w.crashes = 0;
  return pass;
}

TEST(VolumePass, OneSpaceChangeGivesEveryStepInOnePass) {
  World w;
  VolumePass pass = Settled(w);
  ASSERT_EQ(pass.Run(), true);
  EXPECT_EQ(w.space_sends + w.md_sends + w.adjusts + w.crashes, 0) << "nothing changed";

  w.spaces = "uuid-a,uuid-c";
  EXPECT_TRUE(pass.Run());
  EXPECT_EQ(w.space_sends, 1);
  EXPECT_EQ(w.md_sends, 1);
  EXPECT_EQ(w.adjusts, 1);
  EXPECT_EQ(w.crashes, 1);
  EXPECT_EQ(pass.SentSpaceRaid(), "uuid-a,uuid-c");
  EXPECT_EQ(w.lock_held, 0) << "the system-array lock is released";
  // Three passes: the settling pass and the two here.
  EXPECT_EQ(w.hw_updates, 3);
  EXPECT_EQ(w.halt_checks, 3);
}

TEST(VolumePass, UndeliveredSpaceListIsSentAgainUntilThePartnerHasIt) {
  World w;
  VolumePass pass = Settled(w);
  w.partner_reachable = false;
  w.spaces = "uuid-a";
  // The partner answers success with size 0: not delivered, but not an error either. So
  // SentSpaceRaid keeps the old text and the pass still returns true.
  EXPECT_TRUE(pass.Run()) << "a partner off the network is no error of this node";
  EXPECT_EQ(w.space_sends, 1);
  EXPECT_EQ(pass.SentSpaceRaid(), "uuid-a,uuid-b");

  // The text now matches seen_space_raid_, so spacesChanged is false. It still differs from
  // sent_space_raid_, so it is sent again, and md_owed_ makes the arrays go too.
  pass.Run();
  EXPECT_EQ(w.space_sends, 2) << "sent again next pass";
  EXPECT_EQ(w.md_sends, 2) << "the arrays too";
  // The change itself was handled once: no second adjustment or crash report.
  EXPECT_EQ(w.adjusts, 1);
  EXPECT_EQ(w.crashes, 1);

  w.partner_reachable = true;
  pass.Run();
  EXPECT_EQ(w.space_sends, 3);
  EXPECT_EQ(w.md_sends, 3);
  EXPECT_EQ(pass.SentSpaceRaid(), "uuid-a");
  pass.Run();
  EXPECT_EQ(w.space_sends, 3) << "delivered: not sent again";
  EXPECT_EQ(w.md_sends, 3);
}

// A timeout counts as an error, so Run returns false. sent_space_raid_ is unchanged, so the next
// pass sends the text again and, once it succeeds, keeps it.
TEST(VolumePass, FailedSpaceSendIsAnErrorPassAndIsRetried) {
  World w;
  VolumePass pass = Settled(w);
  w.space_send_rc = DYO_MGR_REQ_TIMED_OUT;
  w.spaces = "uuid-z";
  EXPECT_FALSE(pass.Run());
  w.space_send_rc = DYO_MGR_REQ_OK;
  EXPECT_TRUE(pass.Run());
  EXPECT_EQ(w.space_sends, 2);
  EXPECT_EQ(pass.SentSpaceRaid(), "uuid-z");
}

// The space text needs exactly kSpaceRaidTextSize bytes, while the arrays need at least 540. So
// 540 passes for the arrays only, and 539 passes for neither. A failed or timed-out rc refuses
// both, whatever the size.
TEST(VolumePass, DeliveryNeedsSuccessAndThePartnersPayload) {
  constexpr uint32_t kText = dyo::volmon::kSpaceRaidTextSize;
  const struct {
    Reply reply;
    bool spaces, arrays;
  } cases[] = {
      {{DYO_MGR_REQ_OK, kText}, true, true},       {{DYO_MGR_REQ_OK, 0}, false, false},
      {{DYO_MGR_REQ_OK, 540}, false, true},        {{DYO_MGR_REQ_OK, 539}, false, false},
      {{DYO_MGR_REQ_FAILED, kText}, false, false}, {{DYO_MGR_REQ_TIMED_OUT, 0}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SpaceRaidDelivered(c.reply), c.spaces) << c.reply.rc << " " << c.reply.dataOutSize;
    EXPECT_EQ(MdInfoDelivered(c.reply), c.arrays) << c.reply.rc << " " << c.reply.dataOutSize;
  }
}

// A -1 on either side says nothing. From 1 to 0 is still a drop.
TEST(VolumePass, Md0CountRule) {
  const struct {
    int last, now;
    bool fell;
  } cases[] = {
      {3, 2, true}, {3, 3, false}, {2, 3, false}, {3, -1, false}, {-1, 2, false}, {1, 0, true},
  };
  for (const auto& c : cases) EXPECT_EQ(Md0FellBelow(c.last, c.now), c.fell) << c.last << "->" << c.now;
}

// Settled leaves md0_count_ at 3. Reading -1 keeps that 3, so the later 2 is a drop from 3 and
// triggers one adjustment. The count then becomes 2, so a second 2, or a rise to 3, does nothing.
TEST(VolumePass, Md0LossAdjustsOnceAndAFailedCountNeverDoes) {
  World w;
  VolumePass pass = Settled(w);
  w.md0 = -1;
  pass.Run();
  EXPECT_EQ(w.adjusts, 0) << "an unreadable count is no loss";
  // The drop from 3 to 2 across the failed read still counts.
  w.md0 = 2;
  pass.Run();
  EXPECT_EQ(w.adjusts, 1);
  pass.Run();
  EXPECT_EQ(w.adjusts, 1) << "the new count is remembered";
  w.md0 = 3;
  pass.Run();
  EXPECT_EQ(w.adjusts, 1) << "a member coming back is no loss";
}

// The failed take returns before the release, so lock_held stays 0 and Run reports false.
// adjust_owed_ keeps the change, so the next pass adjusts even though spacesChanged is false by
// then.
TEST(VolumePass, AdjustmentWaitsForTheSystemArrayLock) {
  World w;
  VolumePass pass = Settled(w);
  w.lock_rc = -1;
  w.spaces = "uuid-q";
  EXPECT_FALSE(pass.Run());
  EXPECT_EQ(w.adjusts, 0);
  EXPECT_EQ(w.lock_held, 0);
  // The change is not forgotten: the adjustment runs once the lock is free.
  w.lock_rc = 0;
  EXPECT_TRUE(pass.Run());
  EXPECT_EQ(w.adjusts, 1);
  pass.Run();
  EXPECT_EQ(w.adjusts, 1);
  EXPECT_EQ(w.lock_held, 0);
}

// Each case gets a fresh World, so Settled absorbs the case's own space text and only disk_updated
// changes before the checked pass. An empty text blocks the crash report even when the disks
// changed.
TEST(VolumePass, CrashReportNeedsSpacesAndAChange) {
  struct Case {
    const char* what;
    int disk_updated;
    std::string spaces;
    int crashes;
  };
  const Case cases[] = {
      {"disks changed", 1, "uuid-a,uuid-b", 1},
      {"disks changed, no space", 1, "", 0},
      {"nothing changed", 0, "uuid-a,uuid-b", 0},
  };
  for (const auto& c : cases) {
    World w;
    w.spaces = c.spaces;
    VolumePass pass = Settled(w);
    w.disk_updated = c.disk_updated;
    pass.Run();
    EXPECT_EQ(w.crashes, c.crashes) << c.what;
  }
}

// The failed scan keeps seen_space_raid_ and sent_space_raid_, and the crash report needs scanned
// >= 0. So nothing is sent or reported. The restored text matches both remembered texts, so
// nothing goes out.
TEST(VolumePass, FailedSpaceScanChangesNothing) {
  World w;
  VolumePass pass = Settled(w);
  w.space_scan_rc = -1;
  w.spaces = "";
  EXPECT_FALSE(pass.Run());
  EXPECT_EQ(w.space_sends + w.md_sends + w.adjusts + w.crashes, 0);
  w.space_scan_rc = 0;
  w.spaces = "uuid-a,uuid-b";
  pass.Run();
  EXPECT_EQ(w.space_sends, 0) << "the list the partner has is unchanged";
}

// Two changed arrays send only the arrays. Off the network, the next pass's count of 2 and then
// md_owed_ send them twice more, both undelivered (3 sends). Once reachable, one delivery (4)
// clears md_owed_, and the last pass sends nothing.
TEST(VolumePass, ChangedArraysAloneSendTheArraysUntilDelivered) {
  World w;
  VolumePass pass = Settled(w);
  w.changed_arrays = 2;
  pass.Run();
  EXPECT_EQ(w.md_sends, 1);
  EXPECT_EQ(w.space_sends + w.adjusts + w.crashes, 0);

  // A change while the partner is off the network: the scan reports it once,
  // the arrays go again until the partner has them.
  w.partner_reachable = false;
  pass.Run();
  w.changed_arrays = 0;
  pass.Run();
  EXPECT_EQ(w.md_sends, 3);
  w.partner_reachable = true;
  pass.Run();
  pass.Run();
  EXPECT_EQ(w.md_sends, 4);
}

// Constructed directly with count 0; Run goes to PassivePass, which only refreshes, updates
// hardware and checks halt blocking.
TEST(VolumePass, PassiveAndJuniorOnlyRefreshAndWatch) {
  for (const int role : {DYO_ROLE_PASSIVE, DYO_ROLE_JUNIOR}) {
    World w;
    w.role = role;
    VolumePass pass(w.Probes(), 0);
    EXPECT_TRUE(pass.Run());
    EXPECT_EQ(w.array_scans, 0) << role;
    EXPECT_EQ(w.space_sends + w.md_sends + w.adjusts + w.crashes + w.locks_taken, 0) << role;
    EXPECT_EQ(w.refreshes, 1) << role;
    EXPECT_EQ(w.hw_updates, 1) << role;
    EXPECT_EQ(w.halt_checks, 1) << role;
  }
}

TEST(VolumePass, FailedHardwareKeysDoNotHurryTheNextPass) {
  for (const int role : {DYO_ROLE_ACTIVE, DYO_ROLE_PASSIVE}) {
    World w;
    w.role = role;
    VolumePass pass = Settled(w);
    w.side_rc = -1;
    // updateHwInfo is only logged, and checkHaltBlocking's result is ignored, in both passes.
    EXPECT_TRUE(pass.Run()) << role;
  }
}

// No Settled pass here, so these are the first four passes. missing_remote_ reaches 4 on the
// fourth, asks, and resets. Once the partner is off the network, each pass resets the counter, so
// it is never asked again.
TEST(VolumePass, PartnerWithoutMemoryIsAskedOnTheFourthPass) {
  World w;
  w.remote_memory = 0;
  VolumePass pass(w.Probes(), w.md0);
  for (int i = 0; i < 3; ++i) pass.Run();
  EXPECT_EQ(w.ask_remote, 0);
  pass.Run();
  EXPECT_EQ(w.ask_remote, 1);
  w.alive_by_net = false;
  for (int i = 0; i < 8; ++i) pass.Run();
  EXPECT_EQ(w.ask_remote, 1) << "a partner off the network is not asked";
}

// busy_now 1 against before 0 is a change; the failed check sets space_busy_check_failed_. On the
// next pass, before equals now, but the flag forces a recheck. That succeeds, so the pass after
// does nothing. Then -1 from the library is ignored because only now >= 0 counts as a change.
TEST(VolumePass, SpaceBusyChangeRechecksHealthUntilItWorks) {
  World w;
  VolumePass pass = Settled(w);
  const int base = w.healthy_checks;
  w.busy_now = 1;
  w.healthy_rc = -1;
  EXPECT_FALSE(pass.Run());
  EXPECT_EQ(w.healthy_checks, base + 1);
  // The busy state is now the same as before, but the last check failed.
  w.busy_before = 1;
  w.healthy_rc = 0;
  EXPECT_TRUE(pass.Run());
  EXPECT_EQ(w.healthy_checks, base + 2);
  pass.Run();
  EXPECT_EQ(w.healthy_checks, base + 2);
  // A library that cannot answer is no change.
  w.busy_now = -1;
  pass.Run();
  EXPECT_EQ(w.healthy_checks, base + 2);
}

}  // namespace
