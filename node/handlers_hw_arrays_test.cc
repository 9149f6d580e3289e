// UpdateSpaceRAID (24) and UpdateMDInfo (25) in each pass on the active and
// the passive node: what is sent, what is stored, what is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "node/hw_chassis_testing.h"
#include "node/hw_info.h"
#include "node/mgr_handlers.h"

namespace dyo::hw {
namespace {

using testing::From;
using testing::kMd2Uuid;

// The tests read this file's presence under the test root as the disks-changed flag that command
// 25 raises through DYOHWSetDiskChange.
constexpr char kFlag[] = "/tmp/dyo/.dyo.hwinfo.changed";

class ArrayHandlers : public testing::ChassisInventory {
 protected:
  // The text is copied with snprintf, so it is always terminated inside the field. That way a
  // built answer passes StoreSpaceText's terminator check. A result of 1 stands for a partner that
  // succeeded; 0 makes the return pass fail.
  static DYO_MSG Space(From from, const std::string& text, int result = 1) {
    DYO_MSG m = Msg(DYOCmd::UpdateSpaceRAID, from, result);
    std::snprintf(m.data, DYO_SPACE_RAID_SIZE, "%s", text.c_str());
    // StoreSpaceText takes only the whole fixed field, so the size is the field's, whatever the
    // text's length.
    m.dataSize = DYO_SPACE_RAID_SIZE;
    return m;
  }
  static std::string StoredSpaces() {
    char buf[DYO_SPACE_RAID_SIZE] = {};
    // A failed read gives "<unset>", so a store that never happened cannot pass for an empty list.
    return DYOHWReadAllSpaceRAID(buf, sizeof buf) == 0 ? buf : "<unset>";
  }
  // The active node's command-25 payload, as its origin pass builds it.
  DYO_MSG ActivePayload() {
    // An active node with a live partner takes the origin branch that loads the records and raises
    // the flag.
    Roles(DYO_ROLE_ACTIVE, DYO_ROLE_PASSIVE);
    PartnerAlive(true);
    DYO_MSG m = Msg(DYOCmd::UpdateMDInfo, From::kOrigin);
    // EXPECT is used rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void.
    EXPECT_EQ(DYOHandleUpdateMDInfo(&m), 0) << root_.Log();
    return m;
  }
  // unlink fails quietly when the flag is absent, so this can run before every case.
  void ClearFlag() { unlink(root_.Path(kFlag).c_str()); }
};

// Alone the active or junior node succeeds without sending, and says so
// with an empty answer; a passive node fails.
TEST_F(ArrayHandlers, SpaceListWithoutThePartner) {
  EXPECT_EQ(DYOHandleUpdateSpaceRAID(nullptr), -1);
  // A list is stored, so the empty answer shows that the alone path never reads it.
  ASSERT_EQ(DYOHWWriteAllSpaceRAID(kMd2Uuid), 0);
  const struct {
    int role, rc;
  } cases[] = {{DYO_ROLE_ACTIVE, 0}, {DYO_ROLE_JUNIOR, 0}, {DYO_ROLE_PASSIVE, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    Roles(c.role, DYO_ROLE_UNKNOWN);
    PartnerAlive(false);
    // The message starts with text and a full size, so a size of 0 afterwards proves the handler
    // cleared it.
    DYO_MSG m = Space(From::kOrigin, "left over");
    EXPECT_EQ(DYOHandleUpdateSpaceRAID(&m), c.rc);
    EXPECT_EQ(m.sendToRemote, 0);
    if (c.rc == 0) {
      EXPECT_EQ(m.dataSize, 0u) << "nothing delivered";
    }
  }
  // Only the passive case reaches MayWorkAlone's failure branch, which writes this line.
  EXPECT_TRUE(Logged("Passive call initial hw info but no remote"));
}

TEST_F(ArrayHandlers, SpaceListFromTheActiveToThePassiveNode) {
  ASSERT_EQ(DYOHWWriteAllSpaceRAID(kMd2Uuid), 0);
  PartnerAlive(true);
  DYO_MSG m = Msg(DYOCmd::UpdateSpaceRAID, From::kOrigin);
  ASSERT_EQ(DYOHandleUpdateSpaceRAID(&m), 0) << root_.Log();
  EXPECT_EQ(m.sendToRemote, 1);
  ASSERT_EQ(m.dataSize, unsigned{DYO_SPACE_RAID_SIZE});
  EXPECT_STREQ(m.data, kMd2Uuid);

  // The passive node stores it in its peer pass and answers it back.
  ASSERT_EQ(DYOHWWriteAllSpaceRAID("old"), 0);
  // The same message is now handled as it arrives on the passive node.
  Roles(DYO_ROLE_PASSIVE, DYO_ROLE_ACTIVE);
  m.sendToRemote = 0;
  // With the partner's serial, the message reads as the peer pass on this node.
  std::strcpy(m.sn, testing::kPartnerSerial);
  ASSERT_EQ(DYOHandleUpdateSpaceRAID(&m), 0) << root_.Log();
  EXPECT_EQ(StoredSpaces(), kMd2Uuid);
  // StoreSpaceText leaves dataSize alone, so the full field goes back to the active node.
  EXPECT_EQ(m.dataSize, unsigned{DYO_SPACE_RAID_SIZE}) << "a delivered list comes back";

  // On the active node the return pass only checks the partner's outcome and stores nothing.
  Roles(DYO_ROLE_ACTIVE, DYO_ROLE_PASSIVE);
  DYO_MSG back = Space(From::kReturn, kMd2Uuid);
  EXPECT_EQ(DYOHandleUpdateSpaceRAID(&back), 0);
  DYO_MSG failed = Space(From::kReturn, kMd2Uuid, 0);
  EXPECT_EQ(DYOHandleUpdateSpaceRAID(&failed), -1);
}

// The passive node asks; the active node answers with its list, which the
// passive node stores in its return pass unless the answer is bad.
TEST_F(ArrayHandlers, SpaceListAskedByThePassiveNode) {
  ASSERT_EQ(DYOHWWriteAllSpaceRAID(kMd2Uuid), 0);
  PartnerAlive(true);
  DYO_MSG peer = Msg(DYOCmd::UpdateSpaceRAID, From::kPeer);
  ASSERT_EQ(DYOHandleUpdateSpaceRAID(&peer), 0);
  EXPECT_STREQ(peer.data, kMd2Uuid);

  Roles(DYO_ROLE_PASSIVE, DYO_ROLE_ACTIVE);
  ASSERT_EQ(DYOHWWriteAllSpaceRAID("old"), 0);
  DYO_MSG ask = Msg(DYOCmd::UpdateSpaceRAID, From::kOrigin);
  ASSERT_EQ(DYOHandleUpdateSpaceRAID(&ask), 0);
  EXPECT_EQ(ask.sendToRemote, 1);
  // The passive node's request carries no text; the active node fills it in its peer pass.
  EXPECT_EQ(ask.dataSize, 0u);

  DYO_MSG failed = Space(From::kReturn, "x", 0);
  EXPECT_EQ(DYOHandleUpdateSpaceRAID(&failed), -1);
  DYO_MSG short_answer = Space(From::kReturn, "x");
  // 100 is not the field size, so StoreSpaceText refuses the answer.
  short_answer.dataSize = 100;
  EXPECT_EQ(DYOHandleUpdateSpaceRAID(&short_answer), -1);
  DYO_MSG unterminated = Space(From::kReturn, "");
  // With no NUL anywhere in the field, memchr finds none and the answer is refused.
  std::memset(unterminated.data, 'a', DYO_SPACE_RAID_SIZE);
  EXPECT_EQ(DYOHandleUpdateSpaceRAID(&unterminated), -1);
  EXPECT_EQ(StoredSpaces(), "old") << "a bad answer changes nothing";

  DYO_MSG good = Space(From::kReturn, "a,b");
  EXPECT_EQ(DYOHandleUpdateSpaceRAID(&good), 0);
  EXPECT_EQ(StoredSpaces(), "a,b");
}

TEST_F(ArrayHandlers, ArrayRecordsGoWithTheirChainAndRaiseTheFlag) {
  // The flag is cleared first, so finding it afterwards proves this origin pass raised it.
  ClearFlag();
  const DYO_MSG m = ActivePayload();
  EXPECT_EQ(m.sendToRemote, 1);
  // The payload is one 540-byte chain field plus a single array record from the inventory.
  ASSERT_EQ(m.dataSize, DYO_MD_ENC_LIST_SIZE + sizeof(DYO_MD_INFO));
  EXPECT_STREQ(m.data, "ENC-1,ENC-2");
  DYO_MD_INFO r{};
  // The record is copied out rather than cast, because an offset of 540 need not suit
  // DYO_MD_INFO's alignment.
  std::memcpy(&r, m.data + DYO_MD_ENC_LIST_SIZE, sizeof r);
  EXPECT_STREQ(r.uuid, kMd2Uuid);
  EXPECT_EQ(r.slots[1].disk, 15);
  EXPECT_TRUE(root_.Exists(kFlag));

  // Alone the active node only raises its flag; a passive node fails.
  ClearFlag();
  // Alone, the active node sends nothing and has an empty payload, but it still raises its own
  // flag.
  PartnerAlive(false);
  DYO_MSG alone = Msg(DYOCmd::UpdateMDInfo, From::kOrigin);
  EXPECT_EQ(DYOHandleUpdateMDInfo(&alone), 0);
  EXPECT_EQ(alone.sendToRemote, 0);
  EXPECT_TRUE(root_.Exists(kFlag));
  Roles(DYO_ROLE_PASSIVE, DYO_ROLE_ACTIVE);
  DYO_MSG passive = Msg(DYOCmd::UpdateMDInfo, From::kOrigin);
  EXPECT_EQ(DYOHandleUpdateMDInfo(&passive), -1);
}

// The passive node takes only a payload of 540 + 132 k bytes with a
// terminated chain; anything else leaves its inventory as it was.
TEST_F(ArrayHandlers, ThePassiveNodeStoresOnlyAWellFormedPayload) {
  DYO_MSG sent = ActivePayload();
  Roles(DYO_ROLE_PASSIVE, DYO_ROLE_ACTIVE);
  // An empty record set with a marked chain makes any later overwrite visible.
  ASSERT_EQ(DYOHWWriteAllMDInfo(nullptr, 0, "KEPT"), 0);
  const std::string kept_length = Value("COMMON", "RAIDLength");
  const struct {
    const char* name;
    uint32_t size;
    bool terminated;
  } bad[] = {
      {"539 bytes", 539, true},
      {"one byte over a record", DYO_MD_ENC_LIST_SIZE + sizeof(DYO_MD_INFO) + 1, true},
      {"part of a record", DYO_MD_ENC_LIST_SIZE + 100, true},
      {"more records than a message holds", DYO_MSG_DATA_SIZE + 12, true},
      {"unterminated chain", DYO_MD_ENC_LIST_SIZE + sizeof(DYO_MD_INFO), false},
  };
  for (const auto& c : bad) {
    // Both the peer pass and the return pass on the passive node reach StoreMDInfo, so each bad
    // shape is tried in each.
    for (From from : {From::kPeer, From::kReturn}) {
      SCOPED_TRACE(c.name);
      DYO_MSG m = sent;
      m.isRequest = from == From::kReturn ? 0 : 1;
      std::strcpy(m.sn, from == From::kPeer ? testing::kPartnerSerial : testing::kSerial);
      m.dataSize = c.size;
      // Filling the chain field with letters removes its terminator, while the size stays well
      // formed.
      if (!c.terminated) std::memset(m.data, 'E', DYO_MD_ENC_LIST_SIZE);
      ClearFlag();
      EXPECT_EQ(DYOHandleUpdateMDInfo(&m), -1);
      EXPECT_EQ(Value("COMMON", "MDEncList"), "KEPT");
      EXPECT_EQ(Value("COMMON", "RAIDLength"), kept_length);
      // The peer pass raises the flag only after a successful store, so a refusal leaves it down.
      EXPECT_FALSE(root_.Exists(kFlag));
    }
  }
  EXPECT_TRUE(Logged("Get wrong size on get all md info: 539."));

  DYO_MSG empty = Msg(DYOCmd::UpdateMDInfo, From::kPeer);
  std::strcpy(empty.data, "ENC-1");
  // A payload that is only the chain field is valid and holds zero records, so RAIDLength becomes
  // 0.
  empty.dataSize = DYO_MD_ENC_LIST_SIZE;
  ASSERT_EQ(DYOHandleUpdateMDInfo(&empty), 0) << root_.Log();
  EXPECT_EQ(Value("COMMON", "RAIDLength"), "0");
  EXPECT_TRUE(root_.Exists(kFlag)) << "the peer pass has the chain rescanned";

  DYO_MSG peer = sent;
  std::strcpy(peer.sn, testing::kPartnerSerial);
  ASSERT_EQ(DYOHandleUpdateMDInfo(&peer), 0) << root_.Log();
  EXPECT_EQ(Value("RAID_0", "RAIDUUID"), kMd2Uuid);
  EXPECT_EQ(Value("COMMON", "MDEncList"), "ENC-1,ENC-2");
  EXPECT_EQ(Value("COMMON", "RAIDLength"), "1");

  DYO_MSG failed = sent;
  // isRequest 0 marks the return pass, and result 0 makes DYOPartnerOutcome fail before anything
  // is stored.
  failed.isRequest = 0;
  failed.result = 0;
  EXPECT_EQ(DYOHandleUpdateMDInfo(&failed), -1);
}

}  // namespace
}  // namespace dyo::hw
