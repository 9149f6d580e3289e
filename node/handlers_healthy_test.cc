// The healthy-status commands on one node: the passes of CheckHealthyStatus
// (38), the evaluation under file lock 12 (63) asking a stand-in manager, and
// what a finished word sets off (DYOValidateRuntimeStatus).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/healthy_bits.h"
#include "core/healthy_flags.h"
#include "core/lock_holder_testing.h"
#include "core/mgr_client.h"
#include "core/status_queries.h"
#include "core/testing/fake_manager.h"
#include "core/testing/node_files.h"
#include "node/command_table.h"
#include "node/healthy_local.h"
#include "node/mgr_handlers.h"
#include "platform/clock.h"
#include "platform/testing/ipc_namespace.h"
#include "platform/testing/temp_root.h"
#include "platform/timings.h"

namespace dyo::healthy {
namespace {

using testing::FakeManager;
using testing::FakeReply;

constexpr char kSerial[] = "SNHEALTHY001";
constexpr char kPartnerSerial[] = "SNHEALTHY002";
constexpr uint32_t kCheck = DYOCmdId(DYOCmd::CheckHealthyStatus);
constexpr uint32_t kMarker = DYOCmdId(DYOCmd::Test);

std::string Word(uint32_t w) { return std::string(reinterpret_cast<const char*>(&w), sizeof w); }

class HealthyHandlers : public ::testing::Test {
 protected:
  void SetUp() override { node_.ReadyForRequests(kSerial); }

  enum class From { kOrigin, kPeer, kReturn };
  static DYO_MSG Msg(From from, uint32_t word, int result = 1) {
    DYO_MSG m{};
    m.msgIdn = 9;
    m.isRequest = from == From::kReturn ? 0 : 1;
    m.waitResponse = 1;
    std::strcpy(m.sn, from == From::kPeer ? kPartnerSerial : kSerial);
    m.commandType = kCheck;
    m.result = result;
    std::memcpy(m.data, &word, sizeof word);
    m.dataSize = sizeof word;
    return m;
  }
  static uint32_t WordOf(const DYO_MSG& m) {
    uint32_t w = 0;
    std::memcpy(&w, m.data, sizeof w);
    return w;
  }
  // A healthy active node that reaches its partner on the network and by the
  // stored expander heartbeat (the fresh expander read finds no chassis).
  void HealthyActive() {
    node_.SetLocalRole(DYO_ROLE_ACTIVE);
    node_.SetStatus("local_boot_stage", std::to_string(DYO_BOOT_STAGE_DONE));
    node_.SetStatus("is_remote_alive_by_net", "yes");
    node_.SetStatus("is_remote_alive_by_expander_hb", "yes");
  }
  void Want() { root_.WriteFile(kNeedUpdateFlag, ""); }
  bool Done() const { return root_.Exists(kUpdateDoneFlag) && !root_.Exists(kNeedUpdateFlag); }
  // The commands the manager saw since the last look, up to a marker sent
  // after everything under test: no-wait requests arrive in order.
  std::vector<uint32_t> SeenUpToMarker(FakeManager& mgr) {
    DYO_MGR_REQ req{};
    req.commandType = kMarker;
    EXPECT_EQ(DYOSendReqToMgr(&req), DYO_MGR_REQ_OK);
    std::vector<uint32_t> seen;
    EXPECT_TRUE(testing::WaitFor([&] {
      seen.clear();
      for (const auto& r : mgr.Seen()) seen.push_back(r.commandType);
      return !seen.empty() && seen.back() == kMarker;
    }));
    seen.pop_back();
    size_t from = seen.size();
    while (from > 0 && seen[from - 1] != kMarker) --from;
    return std::vector<uint32_t>(seen.begin() + static_cast<std::ptrdiff_t>(from), seen.end());
  }
  int Health() const { return DYOGetOriginalRuntimeStatus() & DYO_RUNTIME_HEALTH_MASK; }

  testing::TempRoot root_;
  testing::NodeFiles node_{root_};
};

TEST_F(HealthyHandlers, CheckOriginForwardsToPartnerAliveByNetwork) {
  HealthyActive();
  DYO_MSG m = Msg(From::kOrigin, 0xFFFF);
  EXPECT_EQ(DYOHandleCheckHealthyStatus(&m), 0);
  EXPECT_EQ(m.sendToRemote, 1);
  EXPECT_EQ(m.dataSize, 4u);
  // The asking active's start (0x1) and its own findings; what came in is
  // not kept.
  EXPECT_EQ(WordOf(m) & kPassivePartMissing, kPassivePartMissing);
  EXPECT_EQ(WordOf(m) & kPassiveServiceFailed, 0u);

  // An active that lost its SAS path (the fresh enclosure read fails here:
  // no chassis) no longer sees the expander heartbeat; the partner still
  // answers over the network. (A lost heartbeat with the enclosures read is
  // the partner-watch scenario's warning.)
  node_.SetStatus("is_remote_alive_by_expander_hb", "no");
  m = Msg(From::kOrigin, 0);
  EXPECT_EQ(DYOHandleCheckHealthyStatus(&m), 0);
  EXPECT_EQ(m.sendToRemote, 1);

  node_.SetStatus("is_remote_alive_by_net", "no");
  m = Msg(From::kOrigin, 0);
  EXPECT_EQ(DYOHandleCheckHealthyStatus(&m), 0);
  EXPECT_EQ(m.sendToRemote, 0) << "nobody to answer";
  EXPECT_EQ(WordOf(m) & kPassivePartMissing, kPassivePartMissing) << "a lone active stays a warning";
  EXPECT_EQ(ClassOf(WordOf(m)), DYO_HEALTH_WARNING);
}

TEST_F(HealthyHandlers, CheckOriginBeforeBootDoneIsUnknown) {
  HealthyActive();
  node_.SetStatus("local_boot_stage", std::to_string(DYO_BOOT_STAGE_PROCESSING));
  DYO_MSG m = Msg(From::kOrigin, 0);
  EXPECT_EQ(DYOHandleCheckHealthyStatus(&m), 0);
  EXPECT_EQ(WordOf(m) & (kPassivePartMissing | kUnreadable), kUnreadable);
  EXPECT_EQ(std::stoul(node_.Status("read_failed_healthy_status")) & 0x1, 0x1u);
}

TEST_F(HealthyHandlers, CheckPeerAndReturnPasses) {
  node_.SetLocalRole(DYO_ROLE_PASSIVE);
  node_.SetStatus("is_remote_alive_by_net", "yes");
  DYO_MSG m = Msg(From::kPeer, kPassivePartMissing | kActiveIfFailed);
  EXPECT_EQ(DYOHandleCheckHealthyStatus(&m), 0);
  EXPECT_EQ(m.dataSize, 4u);
  EXPECT_EQ(WordOf(m) & (kPassivePartMissing | kActiveIfFailed), kActiveIfFailed);

  m = Msg(From::kPeer, 0);
  m.dataSize = 3;
  EXPECT_EQ(DYOHandleCheckHealthyStatus(&m), -1) << "a word of the wrong size from the partner";

  const struct {
    int partner;
    int rc;
  } returns[] = {{1, 0}, {0, -1}};
  for (const auto& r : returns) {
    m = Msg(From::kReturn, 0x2, r.partner);
    m.dataSize = 0;
    EXPECT_EQ(DYOHandleCheckHealthyStatus(&m), r.rc);
    EXPECT_EQ(m.dataSize, 4u);
    EXPECT_EQ(WordOf(m), 0x2u);
  }
}

TEST_F(HealthyHandlers, WithLockHeldElsewhereSendsNothing) {
  DYO_REQUIRE_PRIVATE_IPC();
  testing::LockHolder holder(DYO_LOCK_CHECK_HEALTHY_STATUS);
  ASSERT_TRUE(holder.taken());
  FakeManager mgr;
  Want();
  DYO_MSG m{};
  m.commandType = DYOCmdId(DYOCmd::CheckHealthyStatusWithLock);
  EXPECT_EQ(DYOHandleCheckHealthyStatusWithLock(&m), 0);
  EXPECT_TRUE(SeenUpToMarker(mgr).empty());
  EXPECT_TRUE(root_.Exists(kNeedUpdateFlag)) << "the holder serves the request";
  holder.Release();
}

TEST_F(HealthyHandlers, WithLockStoresThePairsWord) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  mgr.On(kCheck, {FakeReply::Mode::kAnswer, 1, Word(kActiveIfFailed), -1, {}});

  // Nothing wanted: nothing asked.
  EXPECT_EQ(DYOHandleCheckHealthyStatusWithLock(nullptr), 0);
  EXPECT_TRUE(SeenUpToMarker(mgr).empty());

  Want();
  EXPECT_EQ(DYOHandleCheckHealthyStatusWithLock(nullptr), 0);
  EXPECT_TRUE(Done());
  EXPECT_EQ(node_.Status("healthy_status"), "2");
  EXPECT_EQ(Health(), DYO_HEALTH_WARNING);
  // One evaluation, and its event; the lock is free again.
  EXPECT_EQ(SeenUpToMarker(mgr), (std::vector<uint32_t>{kCheck, DYOCmdId(DYOCmd::NetLinkChanged)}));
  FILE* lock = nullptr;
  EXPECT_EQ(DYOFileLock(DYO_LOCK_CHECK_HEALTHY_STATUS, 0, &lock), 0);
  DYOFileUnlock(&lock);
}

// A partner that never answers: a few tries, then this node's own word with
// the partner marked unreachable, stored and signalled like any other.
TEST_F(HealthyHandlers, WithLockGivesUpOnASilentPartner) {
  DYO_REQUIRE_PRIVATE_IPC();
  const struct {
    const char* name;
    FakeReply reply;
  } failures[] = {
      {"refused", {FakeReply::Mode::kAnswer, 0, Word(0), -1, {}}},
      {"wrong size", {FakeReply::Mode::kAnswer, 1, "xy", -1, {}}},
      {"no answer", {FakeReply::Mode::kSilent, 1, "", -1, {}}},
  };
  setenv("DYO_TIME_SCALE", "0.1", 1);  // restored by the root
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    FakeManager mgr;
    mgr.On(kCheck, f.reply);
    HealthyActive();
    node_.SetStatus("healthy_status", "0");
    Want();
    EXPECT_EQ(DYOHandleCheckHealthyStatusWithLock(nullptr), 0);
    EXPECT_TRUE(Done());
    std::vector<std::chrono::steady_clock::time_point> asked;
    for (const auto& r : mgr.Seen())
      if (r.commandType == kCheck) asked.push_back(r.at);
    EXPECT_EQ(asked.size(), static_cast<size_t>(timing::kHealthyStatusAskTries));
    // A pause of a retry interval between two tries (a lower bound: never
    // flaky). The scale is raised so that a try without pause is far shorter.
    for (size_t i = 1; i < asked.size(); ++i)
      EXPECT_GE(asked[i] - asked[i - 1], Scaled(timing::kRetryInterval));
    const uint32_t word = std::stoul(node_.Status("healthy_status"));
    EXPECT_EQ(word & (kPartnerNotByNet | kPassivePartMissing), kPartnerNotByNet | kPassivePartMissing);
  }
}

TEST_F(HealthyHandlers, ValidateSendsTheEventsTheWordCallsFor) {
  DYO_REQUIRE_PRIVATE_IPC();
  const uint32_t kNet = DYOCmdId(DYOCmd::NetLinkChanged);
  const uint32_t kService = DYOCmdId(DYOCmd::ServiceChanged);
  const uint32_t kVolume = DYOCmdId(DYOCmd::VolumeCrash);
  const struct {
    uint32_t word;
    int operation;
    std::vector<uint32_t> events;
    int health;
  } cases[] = {
      {0, DYO_OP_NONE, {}, DYO_HEALTH_HEALTHY},
      {kUnreadable, DYO_OP_NONE, {}, DYO_HEALTH_UNKNOWN},
      {kUnreadable | kActiveServiceFailed, DYO_OP_NONE, {}, DYO_HEALTH_ERROR},  // 0x10000 forbids moves
      {kActiveIfFailed, DYO_OP_NONE, {kNet}, DYO_HEALTH_WARNING},
      {kActiveIfFailed | kHeartbeatLink, DYO_OP_NONE, {}, DYO_HEALTH_WARNING},
      {kActiveServiceFailed, DYO_OP_NONE, {kService}, DYO_HEALTH_ERROR},
      {kVolumeCrashedMoveable, DYO_OP_NONE, {kVolume}, DYO_HEALTH_ERROR},
      {kVolumeCrashedCacheMoveable, DYO_OP_NONE, {kVolume}, DYO_HEALTH_ERROR},
      {kVolumeCrashed, DYO_OP_NONE, {}, DYO_HEALTH_ERROR},
      {kActiveIfFailed | kActiveServiceFailed | kVolumeCrashedMoveable,
       DYO_OP_NONE,
       {kNet, kService, kVolume},
       DYO_HEALTH_ERROR},
      {kActiveIfFailed, DYO_OP_TAKEOVER, {}, DYO_HEALTH_WARNING},
      {kActiveIfFailed, DYO_OP_FAILOVER, {}, DYO_HEALTH_WARNING},
      {kActiveIfFailed, DYO_OP_RECOVER, {kNet}, DYO_HEALTH_WARNING},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(BitNames(c.word) + " op " + std::to_string(c.operation));
    FakeManager mgr;
    node_.SetStatus("ha_runtime_status", std::to_string(c.operation | DYO_HEALTH_UNKNOWN));
    EXPECT_EQ(DYOValidateRuntimeStatus(c.word), 0);
    EXPECT_EQ(SeenUpToMarker(mgr), c.events);
    EXPECT_EQ(node_.Status("healthy_status"), std::to_string(c.word));
    EXPECT_EQ(Health(), c.health);
    EXPECT_EQ(DYOGetOriginalRuntimeStatus() & DYO_RUNTIME_OP_MASK, c.operation) << "the operation stays";
  }
}

}  // namespace
}  // namespace dyo::healthy
