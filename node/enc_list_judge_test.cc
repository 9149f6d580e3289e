/*
 * Checks the judgement over a table of correct and host chains, including swapped order and empty
 * chains. It also checks that a record without data keeps its result, that bounding clamps and
 * terminates a record of junk bytes, and the OR of two link statuses.
 */
#include "node/enc_list_judge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace dyo::hw {
namespace {

// Length and lastCorrectPos both equal the id count, so the same record can serve as the correct
// chain or the host. memoryMB defaults to non-zero so the record gets judged.
DYO_ENC_LIST_INFO Chain(const std::vector<std::string>& ids, int memory = 1024) {
  DYO_ENC_LIST_INFO r{};
  for (size_t i = 0; i < ids.size(); ++i)
    snprintf(r.enc[i].encId, sizeof r.enc[i].encId, "%s", ids[i].c_str());
  r.encListLength = static_cast<int>(ids.size());
  r.lastCorrectPos = static_cast<int>(ids.size());
  r.memoryMB = memory;
  return r;
}

TEST(JudgeEncList, ResultsAgainstTheCorrectChain) {
  struct Case {
    std::vector<std::string> correct, host;
    int status, pos;
  } cases[] = {
      {{"A", "B", "C"}, {"A", "B", "C"}, DYO_ENC_LIST_SAME, 3},
      {{"A", "B", "C"}, {"A", "B"}, DYO_ENC_LIST_FEWER, 2},
      {{"A", "B", "C"}, {"A", "X", "C"}, DYO_ENC_LIST_DIFFERENT, 1},
      {{"A", "B", "C"}, {"A", "B", "C", "D"}, DYO_ENC_LIST_MORE, 3},
      {{"A", "B", "C"}, {}, DYO_ENC_LIST_NONE, 0},
      {{"A", "B", "C"}, {"B", "A"}, DYO_ENC_LIST_DIFFERENT, 0},  // swapped order
      {{}, {}, DYO_ENC_LIST_SAME, 0},
      {{}, {"A", "B"}, DYO_ENC_LIST_MORE, 0},
  };
  for (const Case& c : cases) {
    const DYO_ENC_LIST_INFO correct = Chain(c.correct);
    DYO_ENC_LIST_INFO host = Chain(c.host);
    // Set beforehand so that the check that judging clears it means something.
    host.validated = 1;
    JudgeEncList(correct, &host);
    EXPECT_EQ(host.encListStatus, c.status) << EncListString(correct) << " / " << EncListString(host);
    EXPECT_EQ(host.lastCorrectPos, c.pos) << EncListString(correct) << " / " << EncListString(host);
    EXPECT_EQ(host.validated, 0);
  }
}

TEST(JudgeEncList, RecordWithoutDataKeepsItsResult) {
  const DYO_ENC_LIST_INFO correct = Chain({"A"});
  // memoryMB 0 marks no data, so the status set beforehand must survive.
  DYO_ENC_LIST_INFO host = Chain({"B"}, 0);
  host.encListStatus = 1;
  JudgeEncList(correct, &host);
  EXPECT_EQ(host.encListStatus, 1);
}

TEST(BoundEncList, RecordsFromOutsideAreBoundedAndTerminated) {
  DYO_ENC_LIST_INFO r{};
  // Every byte is 'x', so no identity holds a NUL until bounding puts one at index 35.
  memset(&r, 'x', sizeof r);
  r.encListLength = 1000;
  r.lastCorrectPos = -5;
  r.enc[3].slotCount = 99;
  BoundEncList(&r);
  EXPECT_EQ(r.encListLength, DYO_MAX_ENCLOSURES);
  EXPECT_EQ(r.lastCorrectPos, 0);
  EXPECT_EQ(r.enc[3].slotCount, DYO_ENC_MAX_SLOTS);
  for (const auto& e : r.enc) EXPECT_EQ(strlen(e.encId), DYO_ENC_ID_SIZE - 1u);
  // 15 identities of 35 characters plus 14 commas: 15 × 35 + 14 = 539.
  EXPECT_EQ(EncListString(r).size(), DYO_MAX_ENCLOSURES * (DYO_ENC_ID_SIZE - 1u) + DYO_MAX_ENCLOSURES - 1);
}

TEST(EncLinkStatus, IsTheOrOfBothResults) {
  DYO_ENC_LIST_INFO l{}, r{};
  l.encListStatus = DYO_ENC_LIST_SAME;
  r.encListStatus = DYO_ENC_LIST_DIFFERENT;
  EXPECT_EQ(EncLinkStatus(l, r), 5);
}

}  // namespace
}  // namespace dyo::hw
