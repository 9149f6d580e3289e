/*
 * Tests the writer's checks on kinds, dump-time file names and the output file, writing under a
 * temporary root in the fixed +08:00 zone.
 */
#include "pstore/record_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "platform/testing/temp_root.h"
#include "platform/unique_fd.h"
#include "pstore/fixed_time_zone.h"

namespace dyo::pstore {
namespace {

struct KindCase {
  const char* header;
  const char* kind;  // nullptr: refused
};

class DumpKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(DumpKindTest, AcceptsOnlySafeNames) {
  const auto kind = DumpKind(GetParam().header);
  if (GetParam().kind == nullptr) {
    EXPECT_FALSE(kind.has_value()) << *kind;
  } else {
    EXPECT_EQ(kind.value_or("<refused>"), GetParam().kind);
  }
}

// Accepted kinds are the lower-cased text before the first '#'; empty kinds, dots, slashes and
// characters outside the allowed set are refused.
INSTANTIATE_TEST_SUITE_P(Cases, DumpKindTest,
                         ::testing::Values(KindCase{"Panic#1", "panic"}, KindCase{"Oops#23", "oops"},
                                           KindCase{"Emergency_Restart-2#1#2", "emergency_restart-2"},
                                           KindCase{"shutdown", "shutdown"}, KindCase{"#1", nullptr},
                                           KindCase{"", nullptr}, KindCase{"..#1", nullptr},
                                           KindCase{"../../etc/passwd#1", nullptr},
                                           KindCase{"a/b#1", nullptr}, KindCase{"pa.nic#1", nullptr},
                                           KindCase{"p\xc3\xa4nic#1", nullptr}));

struct NameCase {
  const char* name;
  bool ok;
  int64_t seconds;
};

class DumpTimeTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DumpTimeTest, NumberAfterLastDash) {
  // Starts at -1 so that a true result must actually store a value.
  int64_t seconds = -1;
  EXPECT_EQ(DumpTimeFromName(GetParam().name, &seconds), GetParam().ok);
  if (GetParam().ok) {
    EXPECT_EQ(seconds, GetParam().seconds);
  }
}

// "a-b-99999" gives 0 because 99999 / 100000 truncates; "dmesg-" has no digits; the long number
// does not fit int64.
INSTANTIATE_TEST_SUITE_P(Cases, DumpTimeTest,
                         ::testing::Values(NameCase{"dmesg-efi-170000010012345", true, 1700000100},
                                           NameCase{"dmesg-ramoops-0", true, 0},
                                           NameCase{"a-b-99999", true, 0}, NameCase{"dmesg", false, 0},
                                           NameCase{"dmesg-", false, 0}, NameCase{"dmesg-12x", false, 0},
                                           NameCase{"dmesg-99999999999999999999999", false, 0}));

class WriteDumpTest : public ::testing::Test {
 protected:
  // Both parts share a file name whose number gives 1700000100 seconds; the first part's name
  // decides the dump time.
  WriteDumpTest() {
    root_.MakeDir("/var/log/pstore");
    dir_.reset(open(root_.Path("/var/log/pstore").c_str(), O_RDONLY | O_DIRECTORY));
    DumpPart p2;
    p2.file_name = "dmesg-ramoops-170000010000000";
    p2.part = 2;
    p2.text = "older\n";
    DumpPart p1 = p2;
    p1.part = 1;
    p1.text = "newer\n";
    std::strcpy(dump_.header, "Panic#1");
    // The parts are stored in the order DumpList keeps, highest part number first, and WriteDump
    // writes them in that order unchanged.
    dump_.parts = {p2, p1};
  }
  WriteOutcome Write() { return WriteDump(dir_.get(), root_.Path("/var/log/pstore/"), dump_, "SN123"); }

  dyo::testing::TempRoot root_;
  testing::FixedTimeZone tz_{testing::kPlusEight};
  UniqueFd dir_;
  Dump dump_;
};

TEST_F(WriteDumpTest, AppendsHeaderAndPartsToKindFile) {
  root_.WriteFile("/var/log/pstore/panic", "earlier");
  ASSERT_EQ(Write(), WriteOutcome::kWritten);
  // The entry starts with two newlines, so it is separated from the existing text; the stamp's
  // trailing space comes before the newline after the time.
  EXPECT_EQ(root_.ReadFile("/var/log/pstore/panic"),
            "earlier\n\nSN: SN123, Panic#1 at 2023-11-15T06:15:00+08:00 \nolder\nnewer\n");
}

TEST_F(WriteDumpTest, RefusesHostileKind) {
  root_.MakeDir("/etc");
  std::strcpy(dump_.header, "../../../etc/x#1");
  EXPECT_EQ(Write(), WriteOutcome::kRefusedKind);
  // The kind is refused before any file is opened, so nothing is created outside the output
  // directory.
  EXPECT_FALSE(root_.Exists("/etc/x"));
  EXPECT_NE(root_.Log().find("Refused the kind of dump ../../../etc/x#1"), std::string::npos);
}

TEST_F(WriteDumpTest, DoesNotFollowLinkNamedAfterKind) {
  root_.WriteFile("/etc/shadow", "secret");
  std::filesystem::create_symlink(root_.Path("/etc/shadow"), root_.Path("/var/log/pstore/panic"));
  // O_NOFOLLOW makes the open fail on the link, so the link target keeps its content and the path
  // is logged.
  EXPECT_EQ(Write(), WriteOutcome::kFailed);
  EXPECT_EQ(root_.ReadFile("/etc/shadow"), "secret");
  EXPECT_NE(root_.Log().find("Failed to open file: " + root_.Path("/var/log/pstore/panic")),
            std::string::npos);
}

TEST_F(WriteDumpTest, RefusesFifoNamedAfterKind) {
  ASSERT_EQ(mkfifo(root_.Path("/var/log/pstore/panic").c_str(), 0600), 0);
  // Whether the non-blocking open of a FIFO fails or succeeds, the regular-file check leaves no
  // valid descriptor, so the test does not hang.
  EXPECT_EQ(Write(), WriteOutcome::kFailed);
}

TEST_F(WriteDumpTest, NameWithoutDumpTimeSkipsDump) {
  dump_.parts.front().file_name = "record";
  EXPECT_EQ(Write(), WriteOutcome::kNoDumpTime);
  // The dump time is checked before the kind's file is opened, so no file is created.
  EXPECT_FALSE(root_.Exists("/var/log/pstore/panic"));
  EXPECT_NE(root_.Log().find("Failed to get time string in record"), std::string::npos);
}

}  // namespace
}  // namespace dyo::pstore
