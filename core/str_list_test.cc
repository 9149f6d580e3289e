/*
 * Drives the C string list and the text helpers through their public entry points, with every list
 * freed by a unique_ptr deleter. The cases cover copying and ordering, growth past the initial
 * reservation, refusal of bad indexes and null arguments with the error code left by the failing
 * call, joining into a fixed buffer, KLIBCStrSep splitting, KLIBCStrTrim trimming, and the
 * SplitText/JoinText round trip. Error codes are compared as the raw values KLIBCErrGet returns
 * right after each failing call.
 */
#include "core/str_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/kv_file.h"

namespace {

struct ListDeleter {
  void operator()(KLIBC_SZLIST* list) const { KLIBCSzListFree(list); }
};
using List = std::unique_ptr<KLIBC_SZLIST, ListDeleter>;

List NewList() { return List(KLIBCSzListAlloc(512)); }

// Reads the items back only through Count and Get, so every check goes through the C interface.
std::vector<std::string> Items(const KLIBC_SZLIST* list) {
  std::vector<std::string> out;
  for (int i = 0; i < KLIBCSzListCount(list); ++i) out.push_back(KLIBCSzListGet(list, i));
  return out;
}

TEST(StrListTest, KeepsCopiesInOrderAndGrows) {
  // A capacity of 0 is raised to the minimum, which still leaves room to push.
  List list(KLIBCSzListAlloc(0));  // a small capacity still gives a usable list
  ASSERT_NE(list, nullptr);
  std::string item = "b";
  ASSERT_EQ(KLIBCSzListPush(list.get(), item.c_str()), 0);
  item = "changed";  // the list holds its own copy
  ASSERT_EQ(KLIBCSzListPush(list.get(), "c"), 0);
  ASSERT_EQ(KLIBCSzListInsert(list.get(), 0, "a"), 0);
  // Index 3 equals the count at that point, so this insert appends.
  ASSERT_EQ(KLIBCSzListInsert(list.get(), 3, "d"), 0);
  EXPECT_EQ(Items(list.get()), (std::vector<std::string>{"a", "b", "c", "d"}));
  const std::string big(700, 'z');
  // Fifty 700-byte items go far past the reserved slots, so the list has to grow; 4 + 50 = 54
  // items.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(KLIBCSzListPush(list.get(), big.c_str()), 0);
  EXPECT_EQ(KLIBCSzListCount(list.get()), 54);
  EXPECT_EQ(KLIBCSzListFind(list.get(), "c"), 2);
  EXPECT_EQ(KLIBCSzListFind(list.get(), "x"), -1);
  // Removing "b" at index 1 moves "c" down into its place.
  EXPECT_EQ(KLIBCSzListRemove(list.get(), 1), 0);
  EXPECT_EQ(KLIBCSzListGet(list.get(), 1), std::string("c"));
  EXPECT_EQ(KLIBCSzListRemoveAll(list.get()), 0);
  EXPECT_EQ(KLIBCSzListCount(list.get()), 0);
  EXPECT_EQ(KLIBCSzListPush(list.get(), "again"), 0);  // still usable
  EXPECT_EQ(Items(list.get()), std::vector<std::string>{"again"});
}

TEST(StrListTest, RefusesIndexesOutsideTheList) {
  List list = NewList();
  KLIBCSzListPush(list.get(), "a");
  // In a one-item list, -1 is below the range and 1 is one past the end.
  for (int index : {-1, 1}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(KLIBCSzListGet(list.get(), index), nullptr);
    // Get signals failure only by returning null, so the error code is read separately.
    EXPECT_EQ(KLIBCErrGet(), 0x0D00);
    EXPECT_EQ(KLIBCSzListRemove(list.get(), index), -1);
  }
  // Insert accepts up to the count (1), so index 2 is refused.
  EXPECT_EQ(KLIBCSzListInsert(list.get(), 2, "x"), -1);
  EXPECT_EQ(KLIBCSzListPush(list.get(), nullptr), -1);
  EXPECT_EQ(KLIBCSzListPush(nullptr, "x"), -1);
  // None of the failed calls changed the list.
  EXPECT_EQ(Items(list.get()), std::vector<std::string>{"a"});
}

TEST(StrListTest, SortsAndJoins) {
  List list = NewList();
  for (const char* s : {"uuid-c", "uuid-a", "uuid-b"}) KLIBCSzListPush(list.get(), s);
  ASSERT_EQ(KLIBCSzListSortItems(list.get()), 0);
  char buf[32];
  // Three 6-byte items and two commas make 20 bytes.
  EXPECT_EQ(KLIBCSzListDump2Str(list.get(), ",", buf, sizeof buf), 20);
  EXPECT_STREQ(buf, "uuid-a,uuid-b,uuid-c");
  EXPECT_EQ(KLIBCSzListDump2Str(list.get(), ",", buf, 21), 20);  // exactly fits with its NUL

  memset(buf, 'X', sizeof buf);
  // With size 20 there is no room for the NUL, so the join is refused and buf keeps its 'X' bytes.
  EXPECT_EQ(KLIBCSzListDump2Str(list.get(), ",", buf, 20), -1);
  EXPECT_EQ(KLIBCErrGet(), 0xBF00);
  EXPECT_EQ(buf[0], 'X');
  EXPECT_EQ(KLIBCSzListDump2Str(list.get(), nullptr, buf, sizeof buf), -1);
  EXPECT_EQ(KLIBCErrGet(), 0x0D00);

  KLIBCSzListRemoveAll(list.get());
  // An empty list writes only the NUL and returns 0.
  EXPECT_EQ(KLIBCSzListDump2Str(list.get(), ",", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
}

TEST(StrListTest, StrSepKeepsEmptyPieces) {
  struct Case {
    const char* text;
    const char* separators;
    std::vector<std::string> pieces;
  } cases[] = {
      {"a,,b", ",", {"a", "", "b"}},
      {"a,b;c", ",;", {"a", "b", "c"}},
      {",a,", ",", {"", "a", ""}},
      {"abc", ",", {"abc"}},
      {"", ",", {""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    List list = NewList();
    // The existing item shows that pieces are appended, not stored in place of the contents.
    KLIBCSzListPush(list.get(), "before");
    const std::string text = c.text;
    EXPECT_EQ(KLIBCStrSep(text.c_str(), c.separators, list.get()), static_cast<int>(c.pieces.size()));
    EXPECT_EQ(text, c.text);  // the text is not modified
    std::vector<std::string> expected{"before"};
    expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
    EXPECT_EQ(Items(list.get()), expected);  // appended after what was there
  }
  List list = NewList();
  EXPECT_EQ(KLIBCStrSep(nullptr, ",", list.get()), -1);
  EXPECT_EQ(KLIBCStrSep("a", ",", nullptr), -1);
  EXPECT_EQ(KLIBCErrGet(), 0x0D00);
}

// Whitespace is trimmed from both ends first, then at most one pair of surrounding quotes is
// removed; a lone or unmatched quote stays.
TEST(StrTrimTest, TrimsBlanksThenOnePairOfQuotes) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"  value \t\r\n", "value"},
      {" \" in side \" ", " in side "},
      {"\"\"", ""},
      {"\"", "\""},
      {"\"\"x\"\"", "\"x\""},
      {"\"open", "\"open"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    char in_place[32];
    snprintf(in_place, sizeof in_place, "%s", c.in);
    EXPECT_EQ(KLIBCStrTrim(in_place), static_cast<int>(strlen(c.out)));
    EXPECT_STREQ(in_place, c.out);
    char copy[32];
    EXPECT_EQ(KLIBCStrTrimCopy(c.in, copy, sizeof copy), static_cast<int>(strlen(c.out)));
    EXPECT_STREQ(copy, c.out);
  }
  char small[4] = "XXX";
  // The trimmed value "long value" needs 11 bytes, more than the 4 available, so the copy is
  // refused and the buffer is left as it was.
  EXPECT_EQ(KLIBCStrTrimCopy("  long value ", small, sizeof small), -1);
  EXPECT_EQ(KLIBCErrGet(), 0x0100);
  EXPECT_STREQ(small, "XXX");
  char overlap[16] = " abc ";
  // Source and destination overlap here, and the call refuses them as a bad parameter.
  EXPECT_EQ(KLIBCStrTrimCopy(overlap, overlap + 2, 8), -1);
  EXPECT_EQ(KLIBCErrGet(), 0x0D00);
  EXPECT_EQ(KLIBCStrTrim(nullptr), -1);
}

// An empty text splits into no pieces here, where KLIBCStrSep gives one empty piece.
TEST(StrListTest, SplitTextKeepsEmptyPiecesAndJoinTextPutsThemBack) {
  const struct {
    const char* text;
    char sep;
    std::vector<std::string> pieces;
  } cases[] = {
      {"", ',', {}},
      {"a", ',', {"a"}},
      {"a,,b", ',', {"a", "", "b"}},
      {"a,", ',', {"a", ""}},
      {"1000:100", ':', {"1000", "100"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dyo::SplitText(c.text, c.sep), c.pieces) << c.text;
    EXPECT_EQ(dyo::JoinText(c.pieces, c.sep), c.text) << c.text;
  }
}

}  // namespace
