/*
 * Drives the sectioned C entry points against an inventory file written under a temporary root
 * before each test. The tests check that reads stay inside one section, how setting a value
 * replaces, inserts and appends, how a section block is added or replaced, and that refused input
 * leaves the file byte for byte unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/kv_file.h"
#include "platform/testing/temp_root.h"

namespace {

constexpr const char* kFile = "/tmp/dyo/hw_info";

// The inventory covers a blank line after COMMON, a header with blanks after ']', and a last
// section that ends the file.
constexpr const char* kInventory =
    "[COMMON]\n"
    "\tRAIDLength=2\n"
    "\tMDEncList=a,b\n"
    "\n"
    "[LOCAL_HOST]\n"
    "\tUsedDisk=4\n"
    "\tEncList=x\n"
    "[RAID_0]  \n"
    "\tRAIDStatus=1\n";

class KvSectionTest : public ::testing::Test {
 protected:
  void SetUp() override { root_.WriteFile(kFile, kInventory); }
  const char* path() const { return path_.c_str(); }
  std::string Read() const { return root_.ReadFile(kFile); }

  dyo::testing::TempRoot root_;
  // path_ is declared after root_, so root_ is already built when Path is called here.
  std::string path_ = root_.Path(kFile);
};

TEST_F(KvSectionTest, GetReadsOnlyInsideTheSection) {
  struct Case {
    const char* section;
    const char* key;
    int result;
    const char* value;
  } cases[] = {
      {"COMMON", "RAIDLength", 2, "2"},    {"LOCAL_HOST", "EncList", 2, "x"},
      {"RAID_0", "RAIDStatus", 2, "1"},  // blanks after ']' still open a section
      {"COMMON", "UsedDisk", -1, nullptr}, {"RAID_1", "RAIDStatus", -1, nullptr},
      {"LOCAL", "UsedDisk", -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    char buf[16] = "";
    EXPECT_EQ(KLIBCFileGetSectionValue(path(), c.section, c.key, buf, sizeof buf), c.result);
    if (c.value != nullptr) {
      EXPECT_STREQ(buf, c.value);
    } else {
      // A missing key and a missing section record the same error.
      EXPECT_EQ(KLIBCErrGet(), 0x2200);
    }
  }
  char small[2];
  // A buffer of 2 cannot hold "a,b", so the value is refused.
  EXPECT_EQ(KLIBCFileGetSectionValue(path(), "COMMON", "MDEncList", small, sizeof small), -1);
  EXPECT_EQ(KLIBCErrGet(), 0x0100);
  // The missing file fails inside ReadWholeFile.
  EXPECT_EQ(KLIBCFileGetSectionValue("/nonexistent/hw_info", "COMMON", "RAIDLength", small, 2), -1);
  EXPECT_EQ(KLIBCErrGet(), 0x0900);
  // A null section fails the parameter check before the file is read.
  EXPECT_EQ(KLIBCFileGetSectionValue(path(), nullptr, "RAIDLength", small, 2), -1);
  EXPECT_EQ(KLIBCErrGet(), 0x0D00);
}

TEST_F(KvSectionTest, SetReplacesAddsAndCreates) {
  ASSERT_EQ(KLIBCFileSetSectionValue(path(), "LOCAL_HOST", "UsedDisk", "5"), 1);
  // IsDiskUpdated has no line in COMMON, so it goes in at filled_end 38, after MDEncList and above
  // the blank line.
  ASSERT_EQ(KLIBCFileSetSectionValue(path(), "COMMON", "IsDiskUpdated", "1"), 1);
  // RAID_1 is missing, so its header and entry are appended at the end.
  ASSERT_EQ(KLIBCFileSetSectionValue(path(), "RAID_1", "RAIDStatus", "2"), 1);
  EXPECT_EQ(Read(),
            "[COMMON]\n"
            "\tRAIDLength=2\n"
            "\tMDEncList=a,b\n"
            "\tIsDiskUpdated=1\n"
            "\n"
            "[LOCAL_HOST]\n"
            "\tUsedDisk=5\n"
            "\tEncList=x\n"
            "[RAID_0]  \n"
            "\tRAIDStatus=1\n"
            "[RAID_1]\n"
            "\tRAIDStatus=2\n");
}

TEST_F(KvSectionTest, SetTouchesOnlyItsSection) {
  // Section A holds k twice, and the text lacks a final '\n'.
  root_.WriteFile(kFile, "[A]\n\tk=1\n\tk=2\n[B]\n\tk=3");
  ASSERT_EQ(KLIBCFileSetSectionValue(path(), "A", "k", "9"), 1);
  ASSERT_EQ(KLIBCFileSetSectionValue(path(), "B", "j", "4"), 1);
  // The second k in A is dropped; j starts on a new line after "\tk=3" because the text did not
  // end with '\n'.
  EXPECT_EQ(Read(), "[A]\n\tk=9\n[B]\n\tk=3\n\tj=4\n");
}

TEST_F(KvSectionTest, SetCreatesAMissingFile) {
  const std::string fresh = root_.Path("/tmp/dyo/new_info");
  ASSERT_EQ(KLIBCFileSetSectionValue(fresh.c_str(), "COMMON", "RAIDLength", "-1"), 1);
  // The missing file reads as empty text, so the new file holds only the appended section.
  EXPECT_EQ(root_.ReadFile("/tmp/dyo/new_info"), "[COMMON]\n\tRAIDLength=-1\n");
}

TEST_F(KvSectionTest, AddAppendsANewSectionOrReplacesTheOldOne) {
  const char* const host[] = {"UsedDisk", "7", "HostType", "2", nullptr};
  // This explicit format matches the default, and REMOTE_HOST does not exist yet, so it is
  // appended after RAID_0.
  ASSERT_EQ(KLIBCFileAddSection(path(), "REMOTE_HOST", host, "\t%s=%s\n"), 1);
  // Writing a section again replaces it: a second copy would never be read.
  ASSERT_EQ(KLIBCFileAddSection(path(), "LOCAL_HOST", host, nullptr), 1);
  // LOCAL_HOST loses EncList because the whole block replaces the old section, while the blank
  // line after COMMON stays.
  EXPECT_EQ(Read(),
            "[COMMON]\n"
            "\tRAIDLength=2\n"
            "\tMDEncList=a,b\n"
            "\n"
            "[LOCAL_HOST]\n"
            "\tUsedDisk=7\n"
            "\tHostType=2\n"
            "[RAID_0]  \n"
            "\tRAIDStatus=1\n"
            "[REMOTE_HOST]\n"
            "\tUsedDisk=7\n"
            "\tHostType=2\n");
  char buf[8];
  EXPECT_EQ(KLIBCFileGetSectionValue(path(), "REMOTE_HOST", "HostType", buf, sizeof buf), 2);
}

TEST_F(KvSectionTest, WritersRefuseTextThatWouldAddLines) {
  const char* const injected[] = {"UsedDisk", "7\n[COMMON]", nullptr};
  const char* const no_value[] = {"UsedDisk", nullptr, nullptr};
  const char* const good[] = {"UsedDisk", "7", nullptr};
  EXPECT_EQ(KLIBCFileAddSection(path(), "X", injected, nullptr), -1);
  EXPECT_EQ(KLIBCFileAddSection(path(), "X", no_value, nullptr), -1);
  EXPECT_EQ(KLIBCFileAddSection(path(), "X\n", good, nullptr), -1);
  EXPECT_EQ(KLIBCFileAddSection(path(), "X]Y", good, nullptr), -1);
  EXPECT_EQ(KLIBCFileAddSection(path(), "X", good, "%s=%s%s\n"), -1);
  EXPECT_EQ(KLIBCFileAddSection(path(), "X", nullptr, nullptr), -1);
  EXPECT_EQ(KLIBCFileSetSectionValue(path(), "COMMON", "k", "1\r\n[Y]"), -1);
  EXPECT_EQ(KLIBCFileSetSectionValue(path(), "COMMON", "k\n", "1"), -1);
  // The error comes from the last call, whose key holds an LF.
  EXPECT_EQ(KLIBCErrGet(), 0x0D00);
  // None of the refused calls changed the file.
  EXPECT_EQ(Read(), kInventory);
  // A directory passes the argument checks but is refused by RewriteFile's directory check.
  EXPECT_EQ(KLIBCFileSetSectionValue(root_.dir().c_str(), "COMMON", "k", "1"), -1);
  EXPECT_EQ(KLIBCErrGet(), 0x0900);
}

}  // namespace
