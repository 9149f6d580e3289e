/*
 * Runs ReplayWindow on plain memory through its verdicts, and SharedReplayWindow through real
 * files and a forked process. Each Table zero-fills its memory, so Prepare finds no valid head,
 * empties the table and sets a local floor of 0. Partner records are stamped far from the fixed
 * now of 1'000'000, which shows they are judged against the partner's own stamps. Boundary steps
 * sit exactly at kMaxAge or kSlack and one second past it, so both sides of each "more than" limit
 * are pinned.
 */
#include "daemon/lib/replay_window.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "daemon/lib/replay_window_file.h"
#include "platform/testing/temp_root.h"

namespace dyo::comm {
namespace {

// The stamps below are built from these two values, so changing them keeps each boundary case at
// its boundary.
constexpr int64_t kMaxAge = 3600;
constexpr int64_t kSlack = 300;
constexpr char kPartner[] = "REMOTE002";
using V = ReplayVerdict;
using C = StampClock;

// The first eight bytes hold n, so distinct n always give distinct tags.
link::SealTag Tag(uint64_t n) {
  link::SealTag t{};
  std::memcpy(t.data(), &n, sizeof n);
  t[15] = 0xA5;  // never all zero
  return t;
}

// A window on its own memory, `buckets` x `ways`.
struct Table {
  // Dividing by 8 truncates, so the extra word covers the rest of the bytes; uint64_t storage also
  // aligns the int64_t fields.
  Table(size_t buckets, size_t ways)
      : mem(ReplayWindow::BytesFor(buckets, ways) / 8 + 1),
        window(mem.data(), buckets, ways, kMaxAge, kSlack) {
    window.Prepare(0);
  }
  // Partner verdicts depend on the partner's stamps, not on now, so this default never decides
  // them here.
  V Partner(uint64_t tag, int64_t stamp, int64_t now = 1'000'000) {
    return window.Admit(Tag(tag), C::kPartner, stamp, now, kPartner);
  }
  // Passes the same serial as Partner, so replies never change which partner the window is for.
  V Reply(uint64_t tag, int64_t stamp, int64_t now) {
    return window.Admit(Tag(tag), C::kLocal, stamp, now, kPartner);
  }
  std::vector<uint64_t> mem;
  ReplayWindow window;
};

TEST(ReplayWindow, DecidesByTagAndStamp) {
  const int64_t t = 5'000'000;  // the partner's clock, far from ours (1'000'000)
  struct Step {
    const char* name;
    C clock;
    uint64_t tag;
    int64_t stamp;
    V expected;
  };
  // One window through the steps in order.
  const Step steps[] = {
      {"first partner record, clock far from ours", C::kPartner, 1, t, V::kFresh},
      {"same bytes again", C::kPartner, 1, t, V::kRepeat},
      {"same stamp, sealed anew (another tag)", C::kPartner, 2, t, V::kFresh},
      {"newer record", C::kPartner, 3, t + 4000, V::kFresh},
      {"late but within the age", C::kPartner, 4, t + 4000 - kMaxAge, V::kFresh},
      {"older than the age before the newest", C::kPartner, 5, t + 3999 - kMaxAge, V::kTooOld},
      {"late one again", C::kPartner, 4, t + 4000 - kMaxAge, V::kRepeat},
      {"reply stamped by our clock", C::kLocal, 6, 1'000'000 - 600, V::kFresh},
      {"reply again", C::kLocal, 6, 1'000'000 - 600, V::kRepeat},
      {"reply older than the age before now", C::kLocal, 7, 1'000'000 - kMaxAge - 1, V::kTooOld},
      {"reply far behind the partner's newest", C::kLocal, 8, 1'000'000, V::kFresh},
  };
  // The steps depend on each other. Tag 4 at t+400 is exactly kMaxAge before the newest stamp,
  // t+4000, and is taken; tag 5 at t+399 is one second more and is refused. The last reply,
  // stamped 1'000'000, is fresh although it lies 4'004'000 behind the partner's newest, because
  // replies are timed against now.
  Table table(64, 4);
  for (const auto& s : steps) {
    const V got =
        s.clock == C::kPartner ? table.Partner(s.tag, s.stamp) : table.Reply(s.tag, s.stamp, 1'000'000);
    EXPECT_EQ(got, s.expected) << s.name;
  }
  // Replies do not move it, so it stays at tag 3's stamp.
  EXPECT_EQ(table.window.partner_newest(), t + 4000);
}

// After a reboot the window is empty: what it refuses then is what it can
// tell without its table.
TEST(ReplayWindow, AnEmptyWindowRefusesRecordsFromBeforeItStarted) {
  std::vector<uint64_t> mem(ReplayWindow::BytesFor(8, 4) / 8 + 1);
  ReplayWindow window(mem.data(), 8, 4, kMaxAge, kSlack);
  // True because the zeroed memory holds no valid head.
  ASSERT_TRUE(window.Prepare(1000));  // booted at 1000 by our clock
  const int64_t now = 2000;
  // A stamp equal to the floor of 1000 is refused; 1001 is the first one taken.
  EXPECT_EQ(window.Admit(Tag(1), C::kLocal, 1000, now, kPartner), V::kTooOld) << "a reply of an earlier boot";
  EXPECT_EQ(window.Admit(Tag(2), C::kLocal, 1001, now, kPartner), V::kFresh);
  const int64_t first = 7'000'000;  // the partner's clock
  ASSERT_EQ(window.Admit(Tag(3), C::kPartner, first, now, kPartner), V::kFresh);
  // first-301 is more than kSlack before the first record; first-300, exactly kSlack, is taken on
  // the next check.
  EXPECT_EQ(window.Admit(Tag(4), C::kPartner, first - kSlack - 1, now, kPartner), V::kTooOld)
      << "captured before the restart";
  EXPECT_EQ(window.Admit(Tag(5), C::kPartner, first - kSlack, now, kPartner), V::kFresh);
  // A replaced partner board, its clock far behind, gets its own first
  // record; the boot stays.
  EXPECT_EQ(window.Admit(Tag(6), C::kPartner, 100, now, "NEWBOARD"), V::kFresh);
  // The new serial restarted the newest stamp at 100, although 7'000'000 had been taken before.
  EXPECT_EQ(window.partner_newest(), 100);
  // 999 is only 1001 seconds before now, well within kMaxAge, so only the kept floor of 1000
  // refuses it.
  EXPECT_EQ(window.Admit(Tag(7), C::kLocal, 999, now, kPartner), V::kTooOld);
}

TEST(ReplayWindow, FullTableForgetsTheOldestAndRefusesWhatItCouldNoLongerTell) {
  // One bucket of two ways, so the third record must evict one.
  Table table(1, 2);
  ASSERT_EQ(table.Partner(1, 100), V::kFresh);
  ASSERT_EQ(table.Partner(2, 101), V::kFresh);
  ASSERT_EQ(table.Partner(3, 102), V::kFresh);  // forgets tag 1, stamped 100
  // It is refused as too old rather than taken as fresh, because its stamp is at or before the
  // forgotten 100; tag 9 on the next line shows that any tag with that stamp is refused.
  EXPECT_EQ(table.Partner(1, 100), V::kTooOld) << "a forgotten record must not come back as new";
  EXPECT_EQ(table.Partner(9, 100), V::kTooOld);
  EXPECT_EQ(table.Partner(2, 101), V::kRepeat);
  EXPECT_EQ(table.Partner(3, 102), V::kRepeat);
  // 101 is after the forgotten 100, so it is fresh even though tag 2 has the same stamp.
  EXPECT_EQ(table.Partner(4, 101), V::kFresh) << "only stamps up to the forgotten one are refused";
}

TEST(ReplayWindow, AgedOutEntriesMakeRoomWithoutRefusingLateRecords) {
  Table table(1, 2);
  ASSERT_EQ(table.Partner(1, 100), V::kFresh);
  // Tag 1 at 100 lies 3700 before the newest stamp of 3800, more than kMaxAge (3600).
  ASSERT_EQ(table.Partner(2, 200 + kMaxAge), V::kFresh);  // tag 1 ages out
  // Late, but within the age of the newest: takes tag 1's place.
  EXPECT_EQ(table.Partner(3, 300), V::kFresh);
  // Both repeats show that tag 1's slot was the one reused. Stamp 300, 3500 before the newest, was
  // not refused as forgotten.
  EXPECT_EQ(table.Partner(2, 200 + kMaxAge), V::kRepeat);
  EXPECT_EQ(table.Partner(3, 300), V::kRepeat);
}

TEST(ReplayWindow, KeepsWorkingOverManyTimesItsSize) {
  // Stamps 1001 to 2000 rise by one, so none ages out and every forgotten entry is older than each
  // new record. Multiplying by the odd constant keeps all 1000 tags distinct.
  Table table(8, 4);  // 32 entries
  for (uint64_t i = 1; i <= 1000; ++i)
    ASSERT_EQ(table.Partner(i * 0x9E3779B97F4A7C15ull, 1000 + i), V::kFresh) << i;
  // The ten newest records have survived every eviction.
  for (uint64_t i = 991; i <= 1000; ++i)
    EXPECT_EQ(table.Partner(i * 0x9E3779B97F4A7C15ull, 1000 + i), V::kRepeat) << i;
}

TEST(ReplayWindow, PrepareKeepsAWindowAndEmptiesADamagedOne) {
  Table table(8, 4);
  ASSERT_EQ(table.Partner(1, 100), V::kFresh);
  // False on an intact head, and the entries are kept.
  EXPECT_FALSE(table.window.Prepare(0));
  EXPECT_EQ(table.Partner(1, 100), V::kRepeat);
  table.mem[0] ^= 1;  // the head's mark
  // One flipped bit in the magic leaves the head unmatched, so Prepare empties the table and tag 1
  // is fresh again.
  EXPECT_TRUE(table.window.Prepare(0));
  EXPECT_EQ(table.Partner(1, 100), V::kFresh);
}

TEST(SharedReplayWindow, SpansProcessesAndOutlivesItsUsers) {
  testing::TempRoot root;
  root.MakeDir("/tmp/dyo");
  {
    // Scoped so that first unmaps before the child and third open the file; its entry stays in the
    // file.
    SharedReplayWindow first(16, 4);
    ASSERT_TRUE(first.ok());
    ASSERT_EQ(first.Admit(Tag(1), C::kPartner, 100, 100, kPartner), V::kFresh);
  }
  // Another connection child, then a restarted receiver.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status, because its gtest checks would not reach the
  // parent; _exit skips the exit handlers copied from the parent.
  if (child == 0) {
    SharedReplayWindow second(16, 4);
    const bool ok = second.ok() && second.Admit(Tag(1), C::kPartner, 100, 100, kPartner) == V::kRepeat &&
                    second.Admit(Tag(2), C::kPartner, 101, 100, kPartner) == V::kFresh;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  SharedReplayWindow third(16, 4);
  ASSERT_TRUE(third.ok());
  // The tag written by the exited child is seen by a new mapping.
  EXPECT_EQ(third.Admit(Tag(2), C::kPartner, 101, 100, kPartner), V::kRepeat);
  // A window of another geometry starts empty.
  SharedReplayWindow resized(32, 4);
  ASSERT_TRUE(resized.ok());
  // 32 x 4 changes the file size, so the constructor truncates the file and the window starts
  // empty.
  EXPECT_EQ(resized.Admit(Tag(2), C::kPartner, 101, 100, kPartner), V::kFresh);
}

TEST(SharedReplayWindow, RefusesALinkInPlaceOfTheFileAndLetsRecordsThrough) {
  testing::TempRoot root;
  root.MakeDir("/tmp/dyo");
  root.WriteFile("/tmp/elsewhere", "x");
  ASSERT_EQ(symlink(root.Path("/tmp/elsewhere").c_str(), root.Path(kReplayWindowPath).c_str()), 0);
  SharedReplayWindow window(16, 4);
  // O_NOFOLLOW makes open fail on the link, so ok() is false.
  EXPECT_FALSE(window.ok());
  EXPECT_EQ(window.Admit(Tag(1), C::kPartner, 100, 100, kPartner), V::kFresh);
  // With no window the same tag is fresh twice: nothing is recorded.
  EXPECT_EQ(window.Admit(Tag(1), C::kPartner, 100, 100, kPartner), V::kFresh);
  // The target was not truncated or written through the link.
  EXPECT_EQ(root.ReadFile("/tmp/elsewhere"), "x");
}

}  // namespace
}  // namespace dyo::comm
