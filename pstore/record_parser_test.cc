/*
 * Tests ParseRecord's header-line rules and its re-stamping of kernel log lines. Every fixture
 * runs in a fixed +08:00 zone, so expected stamps are literal strings, and failures are checked in
 * the lines read back through root_.Log().
 */
#include "pstore/record_parser.h"

#include <gtest/gtest.h>

#include "platform/testing/temp_root.h"
#include "pstore/fixed_time_zone.h"
#include "pstore/time_stamp.h"

namespace dyo::pstore {
namespace {

class RecordParserTest : public ::testing::Test {
 protected:
  dyo::testing::TempRoot root_;
  // Restores the previous TZ when the fixture is destroyed, so each test sees the same zone.
  testing::FixedTimeZone tz_{testing::kPlusEight};
};

struct HeaderCase {
  const char* name;
  std::string_view first_line;
  bool ok;
  const char* header;
  int part;
  int64_t btime;
};

class HeaderLineTest : public RecordParserTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderLineTest, ParsesHeaderPartAndBootTime) {
  const HeaderCase& c = GetParam();
  DumpPart part;
  EXPECT_EQ(ParseRecord("dmesg-ramoops-1", c.first_line, &part), c.ok);
  if (!c.ok) {
    EXPECT_NE(root_.Log().find("Fail to parsing information of partial log"), std::string::npos);
    return;
  }
  EXPECT_STREQ(part.header, c.header);
  EXPECT_EQ(part.part, c.part);
  EXPECT_EQ(part.btime, c.btime);
  EXPECT_EQ(part.file_name, "dmesg-ramoops-1");
  EXPECT_EQ(part.text, "");
}

// SpaceBeforeComma fails because the comma must follow the number directly, while white space
// before numbers and a leading plus are accepted. PartTooLarge overflows int. In HeaderEndsAtNul
// the header word stops at "Pa", after which "Part" cannot match.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderLineTest,
    ::testing::Values(
        HeaderCase{"Plain", "Panic#1 Part1, btime 1700000000\n", true, "Panic#1", 1, 1700000000},
        HeaderCase{"NoNewline", "Oops#12 Part3, btime 5", true, "Oops#12", 3, 5},
        HeaderCase{"SpaceBeforeComma", "Panic#2 Part 4 , btime 7\n", false, "", 0, 0},
        HeaderCase{"SpacesWhereAllowed", "  Panic#2 \tPart 4,  btime\t+7 trailing\n", true, "Panic#2", 4, 7},
        HeaderCase{"LongHeaderCut", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789#1 Part1, btime 9\n", true,
                   "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345", 1, 9},
        HeaderCase{"NoBootTime", "Panic#1 Part1\n", false, "", 0, 0},
        HeaderCase{"NoPartWord", "Panic#1 1, btime 9\n", false, "", 0, 0},
        HeaderCase{"PartTooLarge", "Panic#1 Part99999999999, btime 9\n", false, "", 0, 0},
        HeaderCase{"BootTimeNotNumber", "Panic#1 Part1, btime soon\n", false, "", 0, 0},
        HeaderCase{"EmptyFirstLine", "\nPanic#1 Part1, btime 9\n", false, "", 0, 0},
        HeaderCase{"HeaderEndsAtNul", std::string_view("Pa\0nic Part1, btime 9", 21), false, "", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty record is accepted and leaves every field at its default except the file name.
TEST_F(RecordParserTest, EmptyRecordGivesEmptyPart) {
  DumpPart part;
  ASSERT_TRUE(ParseRecord("dmesg-efi-1", "", &part));
  EXPECT_STREQ(part.header, "");
  EXPECT_EQ(part.part, 0);
  EXPECT_EQ(part.btime, 0);
  EXPECT_EQ(part.text, "");
  EXPECT_EQ(part.file_name, "dmesg-efi-1");
}

TEST_F(RecordParserTest, RestampsKernelLinesAndCopiesOthers) {
  // btime 1700000000 is 2023-11-15T06:13:20+08:00.
  const std::string record =
      "Panic#1 Part1, btime 1700000000\n"
      "<6>[   12.345678] Kernel panic - not syncing\n"
      "<4>[0.000001]x\n"
      "Call Trace:\n"
      "<6>[   12.345678]\n"
      "<x>[1.0] not a level\n"
      "\n"
      "<0>[-20.5] before boot time\n"
      "<6>[3.14] last line without newline";
  DumpPart part;
  ASSERT_TRUE(ParseRecord("dmesg-ramoops-0", record, &part));
  // Worked: 12.345678 keeps 12 whole seconds, and 1700000000+12 gives 06:13:32; -20.5 gives
  // 06:13:00. The stamp's trailing space plus the text's leading space make two spaces. Lines with
  // an empty text or a bad prefix are copied as they are, and a re-stamped last line gains a
  // newline.
  EXPECT_EQ(part.text,
            "2023-11-15T06:13:32+08:00  Kernel panic - not syncing\n"
            "2023-11-15T06:13:20+08:00 x\n"
            "Call Trace:\n"
            "<6>[   12.345678]\n"
            "<x>[1.0] not a level\n"
            "\n"
            "2023-11-15T06:13:00+08:00  before boot time\n"
            "2023-11-15T06:13:23+08:00  last line without newline\n");
}

TEST_F(RecordParserTest, LineTimeOutOfRangeIsCopiedUnchanged) {
  const std::string record =
      "Panic#1 Part1, btime 9223372036854775800\n"
      "<6>[100.0] overflowing time\n";
  DumpPart part;
  ASSERT_TRUE(ParseRecord("dmesg-ramoops-0", record, &part));
  // 9223372036854775800 + 100 overflows int64, so the line is copied as read and the seconds value
  // is logged.
  EXPECT_EQ(part.text, "<6>[100.0] overflowing time\n");
  EXPECT_NE(root_.Log().find("Failed to format time string: 100"), std::string::npos) << root_.Log();
}

TEST_F(RecordParserTest, LongLinesAreKeptWhole) {
  const std::string long_text(100000, 'x');
  DumpPart part;
  ASSERT_TRUE(ParseRecord("r-1", "Oops#1 Part1, btime 0\n<1>[1.0] " + long_text + "\n" + long_text, &part));
  // Neither line is cut: the stamped first line adds one newline, and the unstamped last line adds
  // none.
  EXPECT_EQ(part.text.size(),
            std::string("1970-01-01T08:00:01+08:00  ").size() + long_text.size() + 1 + long_text.size());
}

TEST_F(RecordParserTest, TimeStampFormat) {
  std::string stamp;
  ASSERT_TRUE(FormatLocalTime(0, &stamp));
  EXPECT_EQ(stamp, "1970-01-01T08:00:00+08:00 ");
  testing::FixedTimeZone india("IST-5:30");
  ASSERT_TRUE(FormatLocalTime(0, &stamp));
  EXPECT_EQ(stamp, "1970-01-01T05:30:00+05:30 ");
  // A time too large to format returns false and leaves the stamp empty.
  EXPECT_FALSE(FormatLocalTime(INT64_MAX, &stamp));
  EXPECT_EQ(stamp, "");
}

}  // namespace
}  // namespace dyo::pstore
