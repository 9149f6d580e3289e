// Validation of the two nodes' chains on the active node, through the file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/status_store.h"
#include "node/enc_list_judge.h"
#include "node/hw_info.h"
#include "node/hw_info_file.h"
#include "platform/testing/temp_root.h"

namespace dyo::hw {
namespace {

// Each enclosure gets 12 slots with slot 2 marked used, and lastCorrectPos equals the length.
// memoryMB 2048 lets a stored record be told apart from the zeroed record returned when nothing is
// stored.
DYO_ENC_LIST_INFO Chain(const std::vector<std::string>& ids, int used_disk = 0) {
  DYO_ENC_LIST_INFO r{};
  for (size_t i = 0; i < ids.size(); ++i) {
    snprintf(r.enc[i].encId, sizeof r.enc[i].encId, "%s", ids[i].c_str());
    r.enc[i].slotCount = 12;
    r.enc[i].slotFlags[2] = DYO_SLOT_USED;
  }
  r.encListLength = r.lastCorrectPos = static_cast<int>(ids.size());
  r.encListStatus = ids.empty() ? DYO_ENC_LIST_NONE : DYO_ENC_LIST_SAME;
  r.memoryMB = 2048;
  r.usedDisk = used_disk;
  r.hostType = DYO_HOST_TYPE_LOCATION_1;
  return r;
}

class HwInfoValidate : public ::testing::Test {
 protected:
  // Role "1" is one that DYOHWValidateNewEncList accepts, while "2" is refused, as the refusal
  // test shows.
  void SetUp() override {
    root_.MakeDir("/tmp/dyo");
    ASSERT_EQ(DYOHWInitialHWInfo(), 0);
    ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_ROLE, "1"), 0);
  }
  std::string Common(const char* key) { return GetCommon(key).value_or("<none>"); }
  std::string LinkStatus() {
    // The zeroed buffer makes the result empty when no link status was stored.
    char buf[16] = {};
    DYOGetHAStatus(DYO_NODE_HA, DYO_STATUS_ENC_LINK_STATUS, buf, sizeof buf);
    return buf;
  }
  // Validates `local` then `remote`; the stored records afterwards.
  void Both(DYO_ENC_LIST_INFO local, DYO_ENC_LIST_INFO remote, DYO_ENC_LIST_INFO* l, DYO_ENC_LIST_INFO* r) {
    // The order matters: the local chain is stored with no partner and becomes correct, then the
    // remote chain is judged against it.
    ASSERT_EQ(DYOHWValidateNewEncList(DYO_NODE_LOCAL, &local), 0);
    ASSERT_EQ(DYOHWValidateNewEncList(DYO_NODE_REMOTE, &remote), 0);
    ASSERT_EQ(DYOHWReadEncList(DYO_NODE_LOCAL, l), 0);
    ASSERT_EQ(DYOHWReadEncList(DYO_NODE_REMOTE, r), 0);
  }
  testing::TempRoot root_;
};

// Key names are checked as spelled in the file, and a fresh file stores a length of -1.
TEST_F(HwInfoValidate, InitialCommonSectionUsesTheStoredKeyNames) {
  const std::string text = root_.ReadFile("/tmp/dyo/hw_info");
  EXPECT_NE(text.find("[COMMON]"), std::string::npos);
  EXPECT_NE(text.find("\tEnclousreLength=-1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\tIsDiskUpdated=0\n"), std::string::npos) << text;
}

TEST_F(HwInfoValidate, MatchingPairIsSameOnBothSides) {
  DYO_ENC_LIST_INFO l, r;
  Both(Chain({"E1", "E2"}), Chain({"E1", "E2"}), &l, &r);
  EXPECT_EQ(r.encListStatus, DYO_ENC_LIST_SAME);
  EXPECT_EQ(Common("ValidEncList"), "E1,E2");
  EXPECT_EQ(Common("EnclousreLength"), "2");
  EXPECT_EQ(LinkStatus(), "1");
  // Slot flags survive the round trip through the file, not only the enclosure ids.
  EXPECT_EQ(l.enc[1].slotFlags[2], static_cast<uint32_t>(DYO_SLOT_USED));  // per-enclosure data kept
  const std::string text = root_.ReadFile("/tmp/dyo/hw_info");
  EXPECT_NE(text.find("[REMOTE_HOST]"), std::string::npos);
  EXPECT_NE(text.find("\tEncListStatusLastCorretPos=2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\tEncList=E1,E2\n"), std::string::npos) << text;
}

// Both records have usedDisk 0, so the tie makes the local chain correct. The remote chain agrees
// for one position, giving FEWER with lastCorrectPos 1.
TEST_F(HwInfoValidate, EnclosureUnpluggedFromOneBoard) {
  DYO_ENC_LIST_INFO l, r;
  Both(Chain({"E1", "E2"}), Chain({"E1"}), &l, &r);
  EXPECT_EQ(l.encListStatus, DYO_ENC_LIST_SAME);
  EXPECT_EQ(r.encListStatus, DYO_ENC_LIST_FEWER);
  EXPECT_EQ(r.lastCorrectPos, 1);
  EXPECT_EQ(LinkStatus(), "5");
}

// The chains differ at position 0, so lastCorrectPos is 0 even though both hold the same
// enclosures.
TEST_F(HwInfoValidate, SwappedOrderDiffersAtTheFirstPosition) {
  DYO_ENC_LIST_INFO l, r;
  Both(Chain({"E1", "E2"}), Chain({"E2", "E1"}), &l, &r);
  EXPECT_EQ(r.encListStatus, DYO_ENC_LIST_DIFFERENT);
  EXPECT_EQ(r.lastCorrectPos, 0);
  EXPECT_EQ(LinkStatus(), "5");
}

// usedDisk 3 against 0 makes the remote chain correct, so it is marked validated and the local
// chain is judged FEWER.
TEST_F(HwInfoValidate, MoreUsedDisksMakeTheRemoteChainCorrect) {
  DYO_ENC_LIST_INFO l, r;
  Both(Chain({"E1"}), Chain({"E1", "E2"}, 3), &l, &r);
  EXPECT_EQ(Common("ValidEncList"), "E1,E2");
  EXPECT_EQ(r.validated, 1);
  EXPECT_EQ(l.encListStatus, DYO_ENC_LIST_FEWER);
}

// A record judged as differing at position 0 that later becomes the correct
// chain must give the full chain length as the correct length.
TEST_F(HwInfoValidate, JudgedRecordBecomingCorrectUsesItsFullLength) {
  // On the second validation the remote record (usedDisk 5 > 0) becomes correct. The correct
  // length must still be 2, not its stored lastCorrectPos of 0.
  DYO_ENC_LIST_INFO l, r;
  Both(Chain({"E1", "E2"}), Chain({"E2", "E1"}), &l, &r);
  ASSERT_EQ(r.lastCorrectPos, 0);
  r.usedDisk = 5;  // now the partner holds the arrays
  ASSERT_EQ(DYOHWValidateNewEncList(DYO_NODE_REMOTE, &r), 0);
  EXPECT_EQ(Common("EnclousreLength"), "2");
  ASSERT_EQ(DYOHWReadEncList(DYO_NODE_LOCAL, &l), 0);
  EXPECT_EQ(l.encListStatus, DYO_ENC_LIST_DIFFERENT);
  EXPECT_EQ(l.lastCorrectPos, 0);
}

// With no stored partner, the remote chain becomes correct alone. The local read returns a zeroed
// record, with memoryMB 0 instead of Chain's 2048.
TEST_F(HwInfoValidate, FirstChainWithoutPartnerRecordBecomesCorrect) {
  DYO_ENC_LIST_INFO remote = Chain({"E7"});
  ASSERT_EQ(DYOHWValidateNewEncList(DYO_NODE_REMOTE, &remote), 0);
  EXPECT_EQ(Common("ValidEncList"), "E7");
  DYO_ENC_LIST_INFO l;
  ASSERT_EQ(DYOHWReadEncList(DYO_NODE_LOCAL, &l), 0);
  EXPECT_EQ(l.memoryMB, 0);  // nothing stored for the local node
}

TEST_F(HwInfoValidate, DiskUpdatedFlagReadsOnce) {
  DYO_ENC_LIST_INFO local = Chain({"E1"});
  ASSERT_EQ(DYOHWValidateNewEncList(DYO_NODE_LOCAL, &local), 0);
  EXPECT_EQ(DYOHWIsDiskUpdatedFromLastCalled(), 1);
  EXPECT_EQ(DYOHWIsDiskUpdatedFromLastCalled(), 0);
}

// DYO_NODE_HA is not a node type that validation accepts, a null record is refused, and role "2"
// is refused after the first two checks pass their role test.
TEST_F(HwInfoValidate, RefusedOffTheActiveNodeAndForOtherNodeTypes) {
  DYO_ENC_LIST_INFO rec = Chain({"E1"});
  EXPECT_EQ(DYOHWValidateNewEncList(DYO_NODE_HA, &rec), -1);
  EXPECT_EQ(DYOHWValidateNewEncList(DYO_NODE_LOCAL, nullptr), -1);
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_ROLE, "2"), 0);
  EXPECT_EQ(DYOHWValidateNewEncList(DYO_NODE_LOCAL, &rec), -1);
}

// Runs with role "2", where validation is refused. `theirs` is marked validated, so it supplies
// the correct chain, and the one-enclosure local chain gives link status "5".
TEST_F(HwInfoValidate, SaveValidateResultStoresAJudgementMadeElsewhere) {
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_ROLE, "2"), 0);
  DYO_ENC_LIST_INFO mine = Chain({"E1"}), theirs = Chain({"E1", "E2"});
  mine.encListStatus = DYO_ENC_LIST_FEWER;
  theirs.validated = 1;
  ASSERT_EQ(DYOHWSaveValidateResult(DYO_NODE_LOCAL, &mine, &theirs), 0);
  EXPECT_EQ(Common("ValidEncList"), "E1,E2");
  EXPECT_EQ(LinkStatus(), "5");
  DYO_ENC_LIST_INFO r;
  ASSERT_EQ(DYOHWReadEncList(DYO_NODE_REMOTE, &r), 0);
  EXPECT_EQ(EncListString(r), "E1,E2");
}

}  // namespace
}  // namespace dyo::hw
