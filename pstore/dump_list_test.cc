/*
 * Checks DumpList ordering through Layout, which flattens each dump into one string of header,
 * boot time and part file names, so a single comparison covers dump order, grouping and part
 * order.
 */
#include "pstore/dump_list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace dyo::pstore {
namespace {

DumpPart Part(const char* header, int number, int64_t btime, const char* file) {
  DumpPart p;
  // p.header is zero-filled and one longer than kHeaderLen, so the copy stays terminated even when
  // a header is cut at kHeaderLen.
  std::strncpy(p.header, header, kHeaderLen);
  p.part = number;
  p.btime = btime;
  p.file_name = file;
  return p;
}

// "header@btime: file file ..." for every dump, in order.
std::vector<std::string> Layout(const DumpList& list) {
  std::vector<std::string> out;
  for (const Dump& d : list.dumps()) {
    std::string line = std::string(d.header) + "@" + std::to_string(d.btime) + ":";
    for (const DumpPart& p : d.parts) line += " " + p.file_name;
    out.push_back(line);
  }
  return out;
}

TEST(DumpList, PartsOfOneDumpNewestNumberFirst) {
  DumpList list;
  list.Add(Part("Panic#1", 1, 100, "p1"));
  list.Add(Part("Panic#1", 3, 100, "p3"));
  list.Add(Part("Panic#1", 2, 100, "p2"));
  list.Add(Part("Panic#1", 2, 100, "p2-again"));  // after the equal number already held
  EXPECT_EQ(Layout(list), (std::vector<std::string>{"Panic#1@100: p3 p2 p2-again p1"}));
}

TEST(DumpList, DumpsInAscendingBootTimeEqualOnesInArrivalOrder) {
  DumpList list;
  list.Add(Part("Panic#3", 1, 300, "c"));
  list.Add(Part("Panic#1", 1, 100, "a"));
  list.Add(Part("Oops#7", 1, 300, "d"));  // same boot time, other header: a dump of its own
  list.Add(Part("Panic#2", 1, 200, "b"));
  list.Add(Part("Panic#3", 2, 300, "c2"));  // joins its dump
  list.Add(Part("Panic#1", 1, 50, "z"));    // same header, other boot: another dump
  // A new dump lands after the dumps with an equal boot time, so Oops#7 follows Panic#3 at 300,
  // and Panic#1@50 goes in front of everything.
  EXPECT_EQ(Layout(list), (std::vector<std::string>{"Panic#1@50: z", "Panic#1@100: a", "Panic#2@200: b",
                                                    "Panic#3@300: c2 c", "Oops#7@300: d"}));
}

TEST(DumpList, EmptyPartsGroupTogether) {
  DumpList list;
  // An empty header with a zero boot time still forms a key: both parts share one dump, and boot
  // time -5 sorts before it.
  list.Add(Part("", 0, 0, "e1"));
  list.Add(Part("", 0, 0, "e2"));
  list.Add(Part("Panic#1", 1, -5, "n"));
  EXPECT_EQ(Layout(list), (std::vector<std::string>{"Panic#1@-5: n", "@0: e1 e2"}));
}

}  // namespace
}  // namespace dyo::pstore
