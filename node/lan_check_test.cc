// The LAN check: datagram authentication and text bounds, tokens, the boot
// order table, and the server's decisions on forged, repeated, stale,
// foreign and boot-done requests.
#include "node/lan_check.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <ctime>
#include <set>

#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "messaging/datagram_mac.h"
#include "messaging/link_key_testing.h"
#include "node/datagram_token.h"
#include "node/ip_tool_testing.h"
#include "node/lan_boot_order.h"
#include "node/lan_packet.h"
#include "node/lan_server.h"
#include "platform/chassis/chassis_state.h"
#include "platform/testing/temp_root.h"

namespace dyo::lan {
namespace {

// The two serials differ so the server can tell its own packets from the partner's. Requests carry
// kEnclosure, and one with another enclosure id is dropped in the foreign case below.
constexpr char kLocalSn[] = "SNLOCAL0001";
constexpr char kPartnerSn[] = "SNPARTNER02";
constexpr char kEnclosure[] = "CHASSIS-EEPROM-1";

class LanCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.MakeDir("/tmp/dyo");
    root_.WriteFile("/proc/sys/kernel/kivo_serial", kLocalSn);
    // Version 5 here matches the daemonVersion that Request sets, and the version case below shows
    // that a request carrying 6 is dropped.
    root_.WriteFile("/tmp/.dyo_mgr_daemon_version", "ha_mgr_daemon_version=\"5\"\n");
    testing::InstallIpStandIn(root_);
    const std::string dir = root_.dir() + "/chassis";
    setenv("DYO_CHASSIS_DIR", dir.c_str(), 1);
    setenv("DYO_BOARD_LOCATION", "0", 1);
    chassis::Chassis c(dir);
    ASSERT_TRUE(c.Create());
    ASSERT_TRUE(c.Update([](chassis::State& s) {
      chassis::Enclosure e;
      e.unique_id = 0x5000;
      e.eeprom = kEnclosure;
      s.enclosures.push_back(e);
      return true;
    }));
    ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_DYO_IFNAME, "mon.hb0"), 0);
    ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_DYO_IP, "169.254.1.1"), 0);
  }
  // Environment variables outlive the fixture, so they are cleared to keep later tests from
  // reading this test's chassis directory.
  void TearDown() override {
    unsetenv("DYO_CHASSIS_DIR");
    unsetenv("DYO_BOARD_LOCATION");
  }
  // The partner's token number `n`, stamped at the test's start plus
  // `shift` seconds.
  std::string Token(int n, long long shift = 0) const {
    // With stamp_ 1000 and n 771 this gives "t1000,771". A shift of -7200 stamps the token two
    // hours early, which the stale case relies on.
    return "t" + std::to_string(stamp_ + shift) + "," + std::to_string(n);
  }
  // Every field the server checks holds an accepted value, so each test changes one field to see
  // that field refused.
  static DYO_LAN_CHECK_PACKET Request(const std::string& token) {
    DYO_LAN_CHECK_PACKET p{};
    PutText(p.sn, kPartnerSn);
    PutText(p.enclosureId, kEnclosure);
    PutText(p.token, token);
    PutText(p.dyoIfnames, "mon.hb0");
    PutText(p.dyoIPs, "169.254.1.2");
    p.daemonVersion = 5;
    return p;
  }
  // This gives "" both when the status is missing and when it is empty, because only a positive
  // return is kept.
  std::string Remote(int key) {
    char buf[200] = {};
    return DYOGetHAStatus(DYO_NODE_REMOTE, key, buf, sizeof buf) > 0 ? buf : "";
  }
  testing::TempRoot root_;
  // This member is declared after root_, so the key is given inside a temp root that already
  // exists.
  const link::LinkKeys keys_ = link::GiveNodeKey(root_);
  const long long stamp_ = static_cast<long long>(time(nullptr));
};

// Sealing appends a 32-byte MAC. A flipped MAC bit, a flipped body byte, the bare 1404-byte packet
// and one extra byte are each refused.
TEST(LanPacket, OnlyExactlySealedDatagramsOpen) {
  testing::TempRoot root;
  link::GiveNodeKey(root);
  DYO_LAN_CHECK_PACKET p{};
  PutText(p.sn, kPartnerSn);
  auto sealed = Seal(p);
  ASSERT_EQ(sealed.size(), 1404u + 32u);
  DYO_LAN_CHECK_PACKET out;
  EXPECT_TRUE(Open(sealed, &out));
  EXPECT_STREQ(out.sn, kPartnerSn);

  auto bad_mac = sealed;
  bad_mac.back() ^= 1;
  auto bad_body = sealed;
  // Offset 20 lies inside sn, which spans bytes 12 to 47.
  bad_body[20] ^= 1;
  std::vector<uint8_t> bare(sealed.begin(), sealed.begin() + 1404);
  auto longer = sealed;
  longer.push_back(0);
  for (const std::vector<uint8_t>* d : {&bad_mac, &bad_body, &bare, &longer}) EXPECT_FALSE(Open(*d, &out));
}

// Filling every byte with 'A' leaves no NUL anywhere, yet each opened text field ends one byte
// before its width.
TEST(LanPacket, TextFieldsEndWithinTheirWidth) {
  testing::TempRoot root;
  link::GiveNodeKey(root);
  DYO_LAN_CHECK_PACKET p;
  std::memset(&p, 'A', sizeof p);
  DYO_LAN_CHECK_PACKET out;
  ASSERT_TRUE(Open(Seal(p), &out));
  EXPECT_EQ(strnlen(out.sn, sizeof out.sn), sizeof out.sn - 1);
  EXPECT_EQ(strnlen(out.token, sizeof out.token), sizeof out.token - 1);
  EXPECT_EQ(strnlen(out.encListStr, sizeof out.encListStr), sizeof out.encListStr - 1);
  EXPECT_EQ(strnlen(out.flashVersion, sizeof out.flashVersion), sizeof out.flashVersion - 1);
}

TEST(LanPacket, TokensNeverRepeatAndFitTheField) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string t = dgram::NextToken();
    // Each token must be strictly shorter than the 32-byte field, which leaves room for the
    // terminating NUL.
    EXPECT_LT(t.size(), sizeof(DYO_LAN_CHECK_PACKET::token));
    EXPECT_TRUE(seen.insert(t).second);
  }
}

TEST(BootOrderTable, Decisions) {
  struct Case {
    bool lock;
    int stage;
    const char *local, *partner;
    BootOrder want;
  } cases[] = {
      {true, 0, "A", "B", BootOrder::kBootFirst},  {true, 1, "A", "B", BootOrder::kBootFirst},
      {true, 2, "A", "B", BootOrder::kError},      {true, 3, "A", "B", BootOrder::kPartnerDone},
      {false, 0, "A", "B", BootOrder::kRetry},     {false, 2, "A", "B", BootOrder::kRetry},
      {false, 3, "A", "B", BootOrder::kRetry},     {false, 1, "SN2", "SN1", BootOrder::kKeepLockRetry},
      {false, 1, "SN1", "SN2", BootOrder::kYield}, {false, 1, "SN1", "SN1", BootOrder::kRetry},
      {false, 7, "A", "B", BootOrder::kError},     {true, -1, "A", "B", BootOrder::kError},
  };
  testing::TempRoot root;
  link::GiveNodeKey(root);
  // Streaming the stage names the failing row.
  for (const auto& c : cases)
    EXPECT_EQ(DecideBootOrder(c.lock, c.stage, c.local, c.partner), c.want) << c.stage;
}

TEST_F(LanCheck, AnswersThePartnerAndStoresIt) {
  LanServer server(kLocalSn);
  auto answer = server.Handle(Request(Token(771)), "169.254.1.2");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->addr, "169.254.1.2");
  EXPECT_STREQ(answer->packet.sn, kLocalSn);
  EXPECT_EQ(answer->packet.token, Token(771)) << "the answer carries the request's token back";
  EXPECT_EQ(answer->packet.daemonVersion, 5u);
  EXPECT_EQ(Remote(DYO_STATUS_BROADCAST_GET_REMOTE_SN), kPartnerSn);
  EXPECT_EQ(Remote(DYO_STATUS_BROADCAST_GET_REMOTE_DYO_IP), "169.254.1.2");
  EXPECT_EQ(testing::IpCalls(root_),
            std::vector<std::string>{"route replace 169.254.1.2 dev mon.hb0 src 169.254.1.1"});
}

// Only the first request is accepted. The stored serial is then removed, so any later acceptance
// would show up as a stored serial again or as a second ip call. "77,6" has no "t" stamp.
TEST_F(LanCheck, OwnForeignRepeatedStaleAndOtherVersionRequestsChangeNothing) {
  LanServer server(kLocalSn);
  ASSERT_TRUE(server.Handle(Request(Token(771)), "169.254.1.2"));
  ASSERT_EQ(DYORemoveHAStatus(DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_SN), 0);
  auto own = Request(Token(772));
  PutText(own.sn, kLocalSn);
  auto foreign = Request(Token(773));
  PutText(foreign.enclosureId, "OTHER-CHASSIS");
  auto version = Request(Token(774));
  version.daemonVersion = 6;
  const auto repeated = Request(Token(771));
  const auto stale = Request(Token(775, -2 * 3600));  // captured long before
  const auto unstamped = Request("77,6");
  for (const auto& r : {own, foreign, version, repeated, stale, unstamped})
    EXPECT_FALSE(server.Handle(r, "169.254.1.2")) << r.token;
  EXPECT_EQ(Remote(DYO_STATUS_BROADCAST_GET_REMOTE_SN), "");
  EXPECT_EQ(testing::IpCalls(root_).size(), 1u);
}

// With the local stage at 1, a boot request makes the server hold its boot lock for the partner.
TEST_F(LanCheck, BootRequestTakesTheLockAndBootDoneReleasesIt) {
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_BOOT_STAGE, "1"), 0);
  LanServer server(kLocalSn);
  auto boot = Request(Token(91));
  boot.bootRequest = 1;
  auto answer = server.Handle(boot, "169.254.1.2");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->packet.gotBootLock, 1u);
  EXPECT_EQ(answer->packet.bootStage, 1u);
  EXPECT_TRUE(server.HoldsBootLock());
  // A token already seen counts as a repeat even when the stage differs, so the lock stays held.
  auto done = Request(Token(91));  // same token as the boot request: dropped
  done.bootStage = DYO_BOOT_STAGE_DONE;
  EXPECT_FALSE(server.Handle(done, "169.254.1.2"));
  EXPECT_TRUE(server.HoldsBootLock());
  // With a fresh token the boot-done packet is accepted: it releases the lock and gets no answer.
  PutText(done.token, dgram::NextToken());
  EXPECT_FALSE(server.Handle(done, "169.254.1.2"));  // no answer to a boot-done
  EXPECT_FALSE(server.HoldsBootLock());
}

// With the local stage at 2 the lock is refused, and a one-character failure flag is stored for
// the local node.
TEST_F(LanCheck, NoLockWhileTheLocalBootIsProcessing) {
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_BOOT_STAGE, "2"), 0);
  LanServer server(kLocalSn);
  auto boot = Request(Token(92));
  boot.bootRequest = 1;
  auto answer = server.Handle(boot, "169.254.1.2");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->packet.gotBootLock, 0u);
  EXPECT_EQ(answer->packet.bootStage, 2u);
  char flag[8] = {};
  EXPECT_EQ(DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_GET_BOOT_LOCK_FAILED, flag, sizeof flag), 1);
}

// In boot mode the call needs a lock handle, so a null one gives -1.
TEST(LanClient, BootModeNeedsALockSlot) {
  testing::TempRoot root;
  link::GiveNodeKey(root);
  EXPECT_EQ(DYOChkRemoteByLan(1, nullptr, nullptr), -1);
}

}  // namespace
}  // namespace dyo::lan
