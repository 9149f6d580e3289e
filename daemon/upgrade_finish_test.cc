// The start duty of the node that installed an update: another node's
// marker, an update without a boot-device rewrite, and asking the partner
// to rewrite its boot device, against a stand-in manager.
#include "daemon/upgrade_finish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/testing/fake_manager.h"
#include "core/testing/node_files.h"
#include "node/command_table.h"
#include "node/upgrade_info.h"
#include "platform/event_log.h"
#include "platform/testing/ipc_namespace.h"
#include "platform/testing/temp_root.h"
#include "platform/timings.h"

namespace dyo {
namespace {

using testing::FakeManager;
using testing::FakeReply;

constexpr char kSerial[] = "NODE0001";
constexpr char kPartner[] = "NODE0002";
constexpr uint32_t kRemoteInfo = DYOCmdId(DYOCmd::GetRemoteInfo);
constexpr uint32_t kSatadom = DYOCmdId(DYOCmd::UpgradeRemoteSATADOM);
// AskHostReboot and UpgradeTimeout are never scripted here; the code under test sends them without
// waiting for a reply.
constexpr uint32_t kReboot = DYOCmdId(DYOCmd::AskHostReboot);
constexpr uint32_t kTimeout = DYOCmdId(DYOCmd::UpgradeTimeout);
constexpr uint32_t kClear = DYOCmdId(DYOCmd::ClearUpgradeStatus);

// A serial as the partner's GetRemoteInfo carries it: 36 bytes.
std::string SerialReply(const char* sn) {
  // Pads with NUL bytes up to DYO_MSG_SN_SIZE, the exact size PartnerIsConfigured demands before
  // it compares serials.
  std::string data(DYO_MSG_SN_SIZE, '\0');
  std::memcpy(data.data(), sn, std::strlen(sn));
  return data;
}

// Each test gets its own temporary root; SetUp makes the node ready for requests with kSerial as
// its own serial and kPartner configured as the partner.
class UpgradeFinish : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.ReadyForRequests(kSerial);
    node_.SetConf("sn0", kSerial);
    node_.SetConf("sn1", kPartner);
  }
  // Writes the upgrade marker naming `sn` as the node that installed; a `flash` of 0 takes the
  // path that only ends the partner's update state.
  void WriteMarker(const char* sn, int flash) const {
    DYO_UPGRADE_INFO info{};
    info.needUpdateFlash = flash;
    std::strcpy(info.activeSn, sn);
    std::strcpy(info.version, "7.1-43");
    info.updateType = 1;
    ASSERT_TRUE(upgrade::WriteUpgradeInfo(info));
  }
  // Command ids in the order the fake manager received them.
  static std::vector<uint32_t> Commands(const FakeManager& mgr) {
    std::vector<uint32_t> out;
    for (const auto& r : mgr.Seen()) out.push_back(r.commandType);
    return out;
  }
  // Looks for the id as "0x" and eight upper-case hex digits, so 0x13450021 is searched as the
  // text "0x13450021".
  bool EventLogged(unsigned long id) const {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", id);
    const std::string log = root_.ReadFile(KIVO_DYO_EVENT_LOG_PATH);
    return log.find(text) != std::string::npos;
  }

  testing::TempRoot root_;
  testing::NodeFiles node_{root_};
};

TEST_F(UpgradeFinish, AnotherNodesMarkerIsAFailedUpdateAndGoes) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  WriteMarker(kPartner, 1);
  // The marker names kPartner while this node is kSerial, so the marker is cleared, an event is
  // logged and no request goes out.
  mgr::FinishUpgrade(kSerial);
  EXPECT_FALSE(root_.Exists(upgrade::kMarker));
  EXPECT_TRUE(EventLogged(0x13450021));
  EXPECT_EQ(mgr.SeenCount(), 0u);
}

TEST_F(UpgradeFinish, UpdateWithoutBootDeviceRewriteEndsThePartnersStateUntilItGetsThrough) {
  DYO_REQUIRE_PRIVATE_IPC();
  // A result of 1 answers the first ClearUpgradeStatus, so one request is seen; 0 fails every try,
  // so exactly kUpgradeFinishTries requests are seen.
  for (const int result : {1, 0}) {
    FakeManager mgr;
    mgr.On(kClear, {FakeReply::Mode::kAnswer, result, "", -1, {}});
    WriteMarker(kSerial, 0);
    mgr::FinishUpgrade(kSerial);
    const size_t tries = result == 1 ? 1 : timing::kUpgradeFinishTries;
    EXPECT_EQ(Commands(mgr), std::vector<uint32_t>(tries, kClear)) << result;
    // The marker stays: the partner's boot done ends the update.
    EXPECT_TRUE(root_.Exists(upgrade::kMarker));
  }
}

TEST_F(UpgradeFinish, UnreadableMarkerSendsNothing) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  // A marker holding only the update type must lead to no request at all.
  root_.WriteFile(upgrade::kMarker, "update_type=\"1\"\n");
  mgr::FinishUpgrade(kSerial);
  EXPECT_EQ(mgr.SeenCount(), 0u);
}

TEST_F(UpgradeFinish, ThePartnerRewritesItsBootDeviceThenRestarts) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  mgr.On(kRemoteInfo, {FakeReply::Mode::kAnswer, 1, SerialReply(kPartner), -1, {}});
  mgr.On(kSatadom, {FakeReply::Mode::kAnswer, 1, "", -1, {}});
  EXPECT_EQ(mgr::AskPartnerToUpgrade(), 0);
  // The last two requests are not waited for and may reach the fake manager after
  // AskPartnerToUpgrade has returned, so the test waits for all four.
  ASSERT_TRUE(testing::WaitFor([&] { return mgr.SeenCount() == 4; }));
  const auto seen = mgr.Seen();
  EXPECT_EQ(Commands(mgr), (std::vector<uint32_t>{kRemoteInfo, kSatadom, kReboot, kTimeout}));
  // The boot-device rewrite is waited for, so its failure is seen and retried.
  EXPECT_EQ(seen[1].waitResponse, 1);
  // The restart is asked at once (a 4-byte 0) and neither it nor the watch
  // is waited for.
  EXPECT_EQ(seen[2].data, std::string(4, '\0'));
  EXPECT_EQ(seen[2].waitResponse, 0);
  EXPECT_EQ(seen[3].waitResponse, 0);
  EXPECT_FALSE(EventLogged(0x13450022));
}

// Every try that fails before the rewrite got through sends nothing further;
// the last failure is an event.
TEST_F(UpgradeFinish, ThePartnerIsNotAskedToRewriteUnlessItIsTheConfiguredOne) {
  DYO_REQUIRE_PRIVATE_IPC();
  const struct {
    const char* name;
    FakeReply info;
    FakeReply satadom;
    // info answers GetRemoteInfo and satadom the rewrite; per_try is what one failing try sends.
    // "a short serial" sends the 8-byte serial unpadded, which fails the exact-size check.
    std::vector<uint32_t> per_try;
  } cases[] = {
      {"another node answers",
       {FakeReply::Mode::kAnswer, 1, SerialReply("NODE0003"), -1, {}},
       {},
       {kRemoteInfo}},
      {"a short serial", {FakeReply::Mode::kAnswer, 1, std::string(kPartner), -1, {}}, {}, {kRemoteInfo}},
      {"the partner is not reached", {FakeReply::Mode::kAnswer, 0, "", -1, {}}, {}, {kRemoteInfo}},
      {"the rewrite fails",
       {FakeReply::Mode::kAnswer, 1, SerialReply(kPartner), -1, {}},
       {FakeReply::Mode::kAnswer, 0, "", -1, {}},
       {kRemoteInfo, kSatadom}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The event log is emptied first so the event check sees only this case's event.
    root_.WriteFile(KIVO_DYO_EVENT_LOG_PATH, "");
    FakeManager mgr;
    mgr.On(kRemoteInfo, c.info);
    mgr.On(kSatadom, c.satadom);
    EXPECT_EQ(mgr::AskPartnerToUpgrade(), -1);
    std::vector<uint32_t> want;
    // Each try repeats the same requests; for "the rewrite fails" the expected list is RemoteInfo,
    // SATADOM repeated kUpgradeFinishTries times.
    for (int i = 0; i < timing::kUpgradeFinishTries; ++i)
      want.insert(want.end(), c.per_try.begin(), c.per_try.end());
    EXPECT_EQ(Commands(mgr), want);
    EXPECT_TRUE(EventLogged(0x13450022));
  }
}

TEST_F(UpgradeFinish, ALostBootOrderStopsAtOnce) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  // This flag makes the first try set stop, so -1 comes back before any request and no further try
  // is made.
  node_.SetStatus("get_boot_lock_failed", "yes");
  EXPECT_EQ(mgr::AskPartnerToUpgrade(), -1);
  EXPECT_EQ(mgr.SeenCount(), 0u);
}

}  // namespace
}  // namespace dyo
