// The power handlers (13, 14, 15, 20) against a PowerSystem that records
// what they do and plays the partner's channels look by look.
#include "node/power.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/dyo_types.h"
#include "core/testing/node_files.h"
#include "messaging/msg_queue.h"
#include "node/event_log.h"
#include "node/handler_record_testing.h"
#include "node/mgr_handler.h"
#include "platform/testing/ipc_namespace.h"
#include "platform/testing/temp_root.h"

namespace dyo::power {
namespace {

using dyo::testing::From;
using dyo::testing::kNodeSerial;
using dyo::testing::kPartnerSerial;
using dyo::testing::Msg;
using dyo::testing::NodeFiles;
using dyo::testing::TempRoot;

// One logged event, compared field by field through the defaulted ==.
struct Event {
  unsigned level;
  unsigned long id;
  std::string sn;
  bool operator==(const Event&) const = default;
};

// A channel of the partner as read: read n gives entry n, the last entry
// stands for every later read.
struct Channel {
  std::vector<int> reads;
  int next = 0;
  // `next` advances on every read and is clamped to the last entry. For {1,1,0} the reads give 1,
  // 1, 0, 0, … An empty channel reads 0.
  int Read() {
    if (reads.empty()) return 0;
    return reads[std::min<size_t>(static_cast<size_t>(next++), reads.size() - 1)];
  }
};

// Each PowerSystem call is counted or recorded. Its answer comes from the public fields, so a case
// sets the outcome and then checks what the handler did.
class FakePower final : public PowerSystem {
 public:
  void LogEvent(unsigned level, unsigned long id, const std::string& sn) override {
    events.push_back({level, id, sn});
  }
  // The comma operator records the mode, then returns power_rc. The same pattern is used for the
  // flash and gone counters below.
  int PowerOffSystem(int mode) override { return power_modes.push_back(mode), power_rc; }
  int FlashModePoweroff() override { return ++flash_poweroffs, flash_rc; }
  int FlashModeReboot() override { return ++flash_reboots, flash_rc; }
  void WaitForPowerAction() override { ++power_waits; }
  int SendShutdownRemote() override {
    ++sends;
    // Records whether the refusal flag existed at send time, so a stale flag can be shown to be
    // removed before the request goes out.
    refused_flag_at_send = flag_exists();
    return send_rc;
  }
  int RemoteExpanderHeartbeat() override { return expander.Read(); }
  bool RemoteAliveByNet() override { return net.Read() != 0; }
  bool RemoteBootDoneAndCommNormal() override { return boot_done_and_comm; }
  bool RemoteHandlerReadyAndCommNormal() override { return handler_ready; }
  int WaitRemoteGone() override { return ++watches, gone_rc; }
  // `look` counts pauses. on_pause gets that count, so a case can change the world at a chosen
  // pause.
  void Pause() override {
    ++look;
    if (on_pause) on_pause(look);
  }

  // The channels, read afresh at each look: ShutdownHA reads the expander
  // once for its check at the start, then at every look, and the network
  // only when the expander shows the partner gone.
  Channel expander{{1}};
  // By default both channels read 1 forever: the partner is present on both and never goes.
  Channel net{{1}};
  bool boot_done_and_comm = true, handler_ready = true;
  int power_rc = 0, flash_rc = 0, send_rc = 0, gone_rc = 0;
  std::function<void(int)> on_pause;
  // Replaced in PowerTest::SetUp by a check of kRemoteRefusedFlag under the temporary root.
  std::function<bool()> flag_exists = [] { return false; };

  int look = 0;
  int flash_poweroffs = 0, flash_reboots = 0, power_waits = 0, sends = 0, watches = 0;
  bool refused_flag_at_send = false;
  std::vector<int> power_modes;
  std::vector<Event> events;
};

class PowerTest : public ::testing::Test {
 protected:
  // Each case starts with both serials in the configuration, no operation running, this node
  // active, and the partner passive.
  void SetUp() override {
    node_.StartManager();
    node_.SetSerial(kNodeSerial);
    node_.SetConf("sn0", kNodeSerial);
    node_.SetConf("sn1", kPartnerSerial);
    SetOp(DYO_OP_NONE);
    Roles(DYO_ROLE_ACTIVE, DYO_ROLE_PASSIVE);
    sys_.flag_exists = [this] { return root_.Exists(kRemoteRefusedFlag); };
  }
  // The stored status is the operation ORed with DYO_HEALTH_HEALTHY.
  void SetOp(int op) const { node_.SetStatus("ha_runtime_status", std::to_string(op | DYO_HEALTH_HEALTHY)); }
  static void Roles(int local, int remote) { dyo::testing::Roles(local, remote); }
  bool LogHas(const std::string& text) const { return root_.Log().find(text) != std::string::npos; }
  static std::string Reason(const DYO_MSG& msg) { return ReturnedReason(&msg); }

  TempRoot root_{1e-3};
  NodeFiles node_{root_};
  FakePower sys_;
};

// Events against this node's serial. Partner below builds them against the partner's serial.
Event Local(unsigned level, unsigned long id) { return {level, id, kNodeSerial}; }
Event Partner(unsigned level, unsigned long id) { return {level, id, kPartnerSerial}; }

// ---- ShutdownHA (13) ----

class ShutdownHATest : public PowerTest {
 protected:
  // Builds a fresh origin ShutdownHA record for each run and keeps it, so its reason can be read
  // afterwards.
  int Run() {
    msg_ = Msg(DYOCmd::ShutdownHA, From::kOrigin);
    return ShutdownHA(sys_, &msg_);
  }
  DYO_MSG msg_{};
};

// Each refusal happens before the request is sent. Nothing is powered off, and only the level-3
// failure event is logged, with no level-1 start event.
TEST_F(ShutdownHATest, RefusedBeforeAnythingIsSentWithOnlyTheFailureEvent) {
  const struct {
    const char* name;
    int local_role;
    bool boot_done_and_comm;
    int expander;
    const char* reason;
  } cases[] = {
      {"passive node", DYO_ROLE_PASSIVE, true, 1, "this node is not active"},
      {"partner not booted or link down", DYO_ROLE_ACTIVE, false, 1, "the partner is not available"},
      {"partner missing on the expander", DYO_ROLE_ACTIVE, true, 0, "the partner is not available"},
      {"expander unreadable", DYO_ROLE_ACTIVE, true, -1, "the partner is not available"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sys_ = FakePower{};
    Roles(c.local_role, DYO_ROLE_PASSIVE);
    sys_.boot_done_and_comm = c.boot_done_and_comm;
    // This single entry is what the check at the start reads. Both 0 and -1 count as the partner
    // being unavailable.
    sys_.expander = {{c.expander}};
    EXPECT_EQ(Run(), -1);
    // rfind with position 0 only checks that the reason starts with the expected text.
    EXPECT_EQ(Reason(msg_).rfind(c.reason, 0), 0u) << Reason(msg_);
    EXPECT_EQ(sys_.sends, 0);
    EXPECT_TRUE(sys_.power_modes.empty());
    EXPECT_EQ(sys_.events, std::vector<Event>{Local(3, DYO_EVENT_SHUTDOWN_FAIL)});
  }
}

// Trace: the start check reads expander 1. Look 1 reads 1, then pause. Look 2 reads expander 0 and
// net 1, then pause. Look 3 reads expander 0 and net 1, then pause. Look 4 reads expander 0 and
// net 0, and the node powers off after three pauses.
TEST_F(ShutdownHATest, PartnerGoneOnBothChannelsPowersThisNodeOff) {
  // Gone by expander from the second look on, by network from the fourth.
  sys_.expander = {{1, 1, 0}};
  sys_.net = {{1, 1, 0}};
  // The fake's power-off returns and its wait ends. Getting past the wait is logged as a failed
  // shutdown and returns -1.
  EXPECT_EQ(Run(), -1) << "the fake's power-off comes back";
  EXPECT_EQ(sys_.sends, 1);
  EXPECT_EQ(sys_.look, 3) << "the partner gone on one channel is not gone";
  EXPECT_EQ(sys_.power_modes, std::vector<int>{kPowerOff});
  EXPECT_EQ(sys_.power_waits, 1);
  EXPECT_TRUE(LogHas("Failed to shut down local host"));
  EXPECT_EQ(sys_.events,
            (std::vector<Event>{Local(1, DYO_EVENT_SHUTDOWN), Local(3, DYO_EVENT_SHUTDOWN_FAIL)}));
}

// The expander's second entry is read at the first look, which comes with no pause. Both channels
// read 0 there, so the node powers off with `look` still 0.
TEST_F(ShutdownHATest, PartnerGoneAtTheFirstLookPowersOffAtOnce) {
  sys_.expander = {{1, 0}};  // present for the check at the start
  sys_.net = {{0}};
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(sys_.look, 0) << "no pause before powering off";
  EXPECT_EQ(sys_.power_modes, std::vector<int>{kPowerOff});
}

TEST_F(ShutdownHATest, PartnerPresentOnOneChannelIsWaitedForUntilTheLastLook) {
  const struct {
    const char* name;
    int expander;
    int net;
  } cases[] = {
      {"expander path cut, network up", 0, 1},
      {"network down, expander seen", 1, 0},
      {"both seen", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sys_ = FakePower{};
    sys_.flag_exists = [this] { return root_.Exists(kRemoteRefusedFlag); };
    // After the start check, the channels keep these values. The partner is never gone on both at
    // once.
    sys_.expander = {{1, c.expander}};  // present for the check at the start
    sys_.net = {{c.net}};
    EXPECT_EQ(Run(), -1);
    // 121 looks with a pause between each pair give 120 pauses. After the last look the handler
    // gives up without powering off.
    EXPECT_EQ(sys_.look, 120) << "121 looks, the first at once";
    EXPECT_TRUE(sys_.power_modes.empty()) << "this node stays up";
    EXPECT_EQ(Reason(msg_), "the partner did not power off in time");
    EXPECT_TRUE(LogHas("Waiting timeout, fail to ask remote to shut down"));
    EXPECT_EQ(sys_.events,
              (std::vector<Event>{Local(1, DYO_EVENT_SHUTDOWN), Local(3, DYO_EVENT_SHUTDOWN_FAIL)}));
  }
}

// Trace: start 1, look 1 reads 1, pause, look 2 reads -1. An unreadable expander ends the watch
// with `look` at 1.
TEST_F(ShutdownHATest, UnreadableExpanderDuringTheWatchFails) {
  sys_.expander = {{1, 1, -1}};
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(sys_.look, 1);
  EXPECT_TRUE(sys_.power_modes.empty());
  EXPECT_TRUE(LogHas("Failed to check if remote is alive by expander heartbeat"));
  EXPECT_EQ(sys_.events.back(), Local(3, DYO_EVENT_SHUTDOWN_FAIL));
}

// The stale flag must be gone when the request is sent. The flag written at pause 3 is seen by the
// next look, which stops the watch.
TEST_F(ShutdownHATest, PartnerRefusalStopsTheWatchAndAStaleOneIsCleared) {
  root_.WriteFile(kRemoteRefusedFlag, "");  // left by an earlier refusal
  sys_.on_pause = [this](int look) {
    if (look == 3) root_.WriteFile(kRemoteRefusedFlag, "");  // 14's return pass
  };
  EXPECT_EQ(Run(), -1);
  EXPECT_FALSE(sys_.refused_flag_at_send) << "an old refusal must not stop this shutdown";
  EXPECT_EQ(sys_.look, 3);
  EXPECT_TRUE(sys_.power_modes.empty()) << "this node stays up";
  EXPECT_EQ(Reason(msg_), "the partner refused to power off");
  EXPECT_EQ(sys_.events,
            (std::vector<Event>{Local(1, DYO_EVENT_SHUTDOWN), Local(3, DYO_EVENT_SHUTDOWN_FAIL)}));
}

// A failed send ends before any look. A power-off returning -1 is not waited for, and the failure
// event is logged.
TEST_F(ShutdownHATest, FailedSendOrPowerOffFails) {
  sys_.send_rc = -1;
  EXPECT_EQ(Run(), -1);
  EXPECT_TRUE(LogHas("Failed to send request: -1"));
  EXPECT_EQ(sys_.look, 0);
  EXPECT_TRUE(sys_.power_modes.empty());

  sys_ = FakePower{};
  sys_.expander = {{1, 0}};
  sys_.net = {{0}};
  sys_.power_rc = -1;
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(sys_.power_waits, 0) << "a power-off that did not start is not waited for";
  EXPECT_EQ(sys_.events.back(), Local(3, DYO_EVENT_SHUTDOWN_FAIL));
}

// ---- ShutdownRemote (14) ----

class ShutdownRemoteTest : public PowerTest {
 protected:
  // `result` defaults to 1, a record the partner answered with success.
  int Run(From from, int result = 1) {
    msg_ = Msg(DYOCmd::ShutdownRemote, from, result);
    return ShutdownRemote(sys_, &msg_);
  }
  // The record as it comes back: with the partner's reason, or failed back
  // by the peer link (result 0, data as sent: none).
  int Return(const std::string& reason) {
    msg_ = Msg(DYOCmd::ShutdownRemote, From::kReturn, 0);
    if (!reason.empty()) {
      std::memcpy(msg_.data, reason.c_str(), reason.size() + 1);
      msg_.dataSize = static_cast<uint32_t>(reason.size() + 1);
    }
    return ShutdownRemote(sys_, &msg_);
  }
  DYO_MSG msg_{};
};

// The origin logs a level-1 event against the partner's serial and forwards the record. The event
// is chosen by the partner's role, and DYO_ROLE_JUNIOR gets the generic remote event.
TEST_F(ShutdownRemoteTest, OriginLogsTheEventForThePartnersRoleAndForwards) {
  const struct {
    int partner_role;
    unsigned long event;
  } cases[] = {
      {DYO_ROLE_ACTIVE, DYO_EVENT_SHUTDOWN_ACTIVE},
      {DYO_ROLE_PASSIVE, DYO_EVENT_SHUTDOWN_PASSIVE},
      {DYO_ROLE_JUNIOR, DYO_EVENT_SHUTDOWN_REMOTE},
  };
  for (const auto& c : cases) {
    sys_.events.clear();
    Roles(DYO_ROLE_ACTIVE, c.partner_role);
    EXPECT_EQ(Run(From::kOrigin), 0);
    EXPECT_EQ(msg_.sendToRemote, 1u);
    EXPECT_EQ(sys_.events, std::vector<Event>{Partner(1, c.event)}) << c.partner_role;
  }
}

// An active node refuses as peer, logs the refusal, and leaves a reason.
TEST_F(ShutdownRemoteTest, PeerNeverPowersOffAnActiveNode) {
  Roles(DYO_ROLE_ACTIVE, DYO_ROLE_PASSIVE);
  EXPECT_EQ(Run(From::kPeer), -1);
  EXPECT_EQ(sys_.flash_poweroffs, 0);
  EXPECT_NE(Reason(msg_).find("never powered off by its partner"), std::string::npos);
  EXPECT_TRUE(LogHas("Remote can not use command to poweroff active"));
}

// A passive peer powers off in flash mode and waits. If the flash power-off fails, it does not
// wait and leaves a reason for the return pass.
TEST_F(ShutdownRemoteTest, PeerPowersOffANodeInFlashMode) {
  Roles(DYO_ROLE_PASSIVE, DYO_ROLE_ACTIVE);
  EXPECT_EQ(Run(From::kPeer), -1) << "getting past the wait is a failure";
  EXPECT_EQ(sys_.flash_poweroffs, 1);
  EXPECT_EQ(sys_.power_waits, 1);
  EXPECT_TRUE(LogHas("Failed to shut down local host"));

  sys_ = FakePower{};
  sys_.flash_rc = -1;
  EXPECT_EQ(Run(From::kPeer), -1);
  EXPECT_EQ(sys_.power_waits, 0);
  EXPECT_TRUE(LogHas("Failed to poweroff"));
  EXPECT_FALSE(Reason(msg_).empty()) << "the refusal travels back with a reason";
}

// Fail-back (no reason) is watched once through WaitRemoteGone. If the partner is gone, that is
// success with no event. If it stays, the failure event and a reason are logged. A refusal is
// never watched: it writes the refusal flag, logs the event, and keeps the partner's reason.
TEST_F(ShutdownRemoteTest, ReturnedRecordIsARefusalAFailBackOrASuccess) {
  Roles(DYO_ROLE_ACTIVE, DYO_ROLE_PASSIVE);
  const Event failed = Partner(3, DYO_EVENT_SHUTDOWN_PASSIVE_FAIL);
  const struct {
    const char* name;
    std::string reason;  // empty: failed back
    int gone_rc;
    int rc;
    int watches;
    bool refused_flag;
    std::vector<Event> events;
    const char* left_reason;
  } cases[] = {
      {"fail-back, partner gone", "", 0, 0, 1, false, {}, ""},
      {"fail-back, partner stays",
       "",
       -1,
       -1,
       1,
       false,
       {failed},
       "the partner is still present after the shutdown request"},
      {"refused", "the partner is active", 0, -1, 0, true, {failed}, "the partner is active"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(root_.Path(kRemoteRefusedFlag).c_str());
    sys_ = FakePower{};
    sys_.gone_rc = c.gone_rc;
    EXPECT_EQ(Return(c.reason), c.rc);
    EXPECT_EQ(sys_.watches, c.watches);
    EXPECT_EQ(root_.Exists(kRemoteRefusedFlag), c.refused_flag);
    EXPECT_EQ(sys_.events, c.events);
    EXPECT_EQ(Reason(msg_), c.left_reason);
  }
  sys_ = FakePower{};
  EXPECT_EQ(Run(From::kReturn, 1), 0) << "a partner that answered success";
  EXPECT_TRUE(sys_.events.empty());
}

// With no terminator, the reason is cut at dataSize. A dataSize larger than the data array is
// capped at the array's size.
TEST_F(ShutdownRemoteTest, ReasonWithoutNulIsBoundedByTheRecordSize) {
  msg_ = Msg(DYOCmd::ShutdownRemote, From::kReturn, 0);
  std::memset(msg_.data, 'x', sizeof msg_.data);
  msg_.dataSize = 5;
  EXPECT_EQ(Reason(msg_), "xxxxx");
  msg_.dataSize = 0xFFFFFFFF;
  EXPECT_EQ(Reason(msg_).size(), sizeof msg_.data);
}

// ---- ShutdownActive (15) ----

TEST_F(PowerTest, ShutdownActivePowersOffOnlyAnActiveNode) {
  const struct {
    int role;
    std::vector<int> modes;
    const char* log;
  } cases[] = {
      {DYO_ROLE_ACTIVE, {kPowerOff}, "Failed to shut down local host"},
      {DYO_ROLE_PASSIVE, {}, "Get shutdown active on not active role."},
  };
  // Both roles log the level-1 start event and the level-3 failure. Only an active node attempts
  // the power-off; a passive one just logs that the role is wrong.
  for (const auto& c : cases) {
    sys_ = FakePower{};
    Roles(c.role, DYO_ROLE_PASSIVE);
    DYO_MSG msg = Msg(DYOCmd::ShutdownActive, From::kOrigin);
    EXPECT_EQ(ShutdownActive(sys_, &msg), -1);
    EXPECT_EQ(sys_.power_modes, c.modes);
    EXPECT_TRUE(LogHas(c.log));
    EXPECT_EQ(sys_.events, (std::vector<Event>{Local(1, DYO_EVENT_SHUTDOWN_ACTIVE),
                                               Local(3, DYO_EVENT_SHUTDOWN_ACTIVE_FAIL)}));
  }
}

// ---- AskHostReboot (20) ----

class RebootTest : public PowerTest {
 protected:
  // The 4-byte target goes in as data, with `size` as dataSize, so a wrong size can be tried.
  // Target 0 names the partner and 1 this node.
  int Run(From from, int32_t target, uint32_t size = 4, int result = 1) {
    msg_ = Msg(DYOCmd::AskHostReboot, from, result);
    std::memcpy(msg_.data, &target, sizeof target);
    msg_.dataSize = size;
    return AskHostReboot(sys_, &msg_);
  }
  DYO_MSG msg_{};
};

// An 8-byte record is refused both at the origin and at the peer. Nothing is forwarded, logged as
// an event, or rebooted.
TEST_F(RebootTest, BadSizeIsRefusedAndNothingForwarded) {
  for (From from : {From::kOrigin, From::kPeer}) {
    EXPECT_EQ(Run(from, 0, 8), -1);
    EXPECT_EQ(msg_.sendToRemote, 0u);
  }
  EXPECT_TRUE(LogHas("Bad paramter"));
  EXPECT_TRUE(sys_.events.empty());
  EXPECT_EQ(sys_.flash_reboots, 0);
}

// Target 0 is always forwarded with its 4 bytes. Outside DYO_OP_REMOTE_SATADOM_UPGRADE the event
// follows the partner's role, with DYO_ROLE_UNKNOWN getting the generic event. During that
// operation no event is logged.
TEST_F(RebootTest, PartnerRestartIsForwardedWithItsEventOutsideABootDeviceUpdate) {
  const struct {
    int op;
    int partner_role;
    std::vector<Event> events;
  } cases[] = {
      {DYO_OP_NONE, DYO_ROLE_PASSIVE, {Partner(1, DYO_EVENT_REBOOT_PASSIVE)}},
      {DYO_OP_NONE, DYO_ROLE_ACTIVE, {Partner(1, DYO_EVENT_REBOOT_ACTIVE)}},
      {DYO_OP_NONE, DYO_ROLE_UNKNOWN, {Partner(1, DYO_EVENT_REBOOT_REMOTE)}},
      {DYO_OP_REMOTE_SATADOM_UPGRADE, DYO_ROLE_PASSIVE, {}},
  };
  for (const auto& c : cases) {
    sys_ = FakePower{};
    SetOp(c.op);
    Roles(DYO_ROLE_ACTIVE, c.partner_role);
    EXPECT_EQ(Run(From::kOrigin, 0), 0);
    EXPECT_EQ(msg_.sendToRemote, 1u);
    EXPECT_EQ(msg_.dataSize, 4u) << "the target goes to the partner";
    EXPECT_EQ(sys_.events, c.events) << c.op << " " << c.partner_role;
  }
}

// Target 1 restarts this node through PowerOffSystem with kRestart and is not forwarded. Returning
// past the wait counts as failure.
TEST_F(RebootTest, OwnRestart) {
  EXPECT_EQ(Run(From::kOrigin, 1), -1);
  EXPECT_EQ(msg_.sendToRemote, 0u);
  EXPECT_EQ(sys_.power_modes, std::vector<int>{kRestart});
  EXPECT_EQ(sys_.power_waits, 1);
  EXPECT_TRUE(LogHas("Failed to shut down local host. Is reboot non-active role on local?"));
  EXPECT_EQ(sys_.events,
            (std::vector<Event>{Local(1, DYO_EVENT_REBOOT_ACTIVE), Local(3, DYO_EVENT_REBOOT_ACTIVE_FAIL)}));
}

// As peer, an active node refuses. A passive node refuses target 1, which names the sender itself.
// Only target 0 triggers a flash-mode reboot, which also fails here once the fake returns. Every
// case leaves a reason.
TEST_F(RebootTest, PeerRestartsOnlyAFlashModeNodeAskedForItself) {
  const struct {
    int role;
    int32_t target;
    int flash_reboots;
    const char* log;
  } cases[] = {
      {DYO_ROLE_ACTIVE, 0, 0, "Remote can not use command to reboot active"},
      {DYO_ROLE_PASSIVE, 1, 0, "Get reboot local request on remote"},
      {DYO_ROLE_PASSIVE, 0, 1, "Failed to reboot local host"},
  };
  for (const auto& c : cases) {
    sys_ = FakePower{};
    Roles(c.role, DYO_ROLE_ACTIVE);
    EXPECT_EQ(Run(From::kPeer, c.target), -1);
    EXPECT_EQ(sys_.flash_reboots, c.flash_reboots);
    EXPECT_TRUE(LogHas(c.log)) << c.log;
    EXPECT_FALSE(Reason(msg_).empty()) << "the refusal travels back with a reason";
    EXPECT_TRUE(sys_.power_modes.empty());
    EXPECT_TRUE(sys_.events.empty());
  }
}

TEST_F(RebootTest, ReturnedRecordIsARefusalAFailBackOrASuccess) {
  Roles(DYO_ROLE_ACTIVE, DYO_ROLE_PASSIVE);
  const Event failed = Partner(3, DYO_EVENT_REBOOT_PASSIVE_FAIL);
  // A failed-back record carries the target as sent (4 bytes of 0).
  EXPECT_EQ(Run(From::kReturn, 0, 4, 0), 0) << "the partner was seen gone";
  EXPECT_EQ(sys_.watches, 1);
  EXPECT_TRUE(sys_.events.empty());

  sys_ = FakePower{};
  sys_.gone_rc = -1;
  EXPECT_EQ(Run(From::kReturn, 0, 4, 0), -1);
  EXPECT_EQ(sys_.events, std::vector<Event>{failed});
  EXPECT_EQ(Reason(msg_), "the partner is still present after the restart request");

  sys_ = FakePower{};
  msg_ = Msg(DYOCmd::AskHostReboot, From::kReturn, 0);
  const char refusal[] = "the partner is active";
  std::memcpy(msg_.data, refusal, sizeof refusal);
  msg_.dataSize = sizeof refusal;
  EXPECT_EQ(AskHostReboot(sys_, &msg_), -1);
  EXPECT_EQ(sys_.watches, 0) << "a refusal is not watched for";
  EXPECT_EQ(Reason(msg_), refusal) << "left for the requester";
  EXPECT_EQ(sys_.events, std::vector<Event>{failed});

  sys_ = FakePower{};
  // A record answered with success and no data logs nothing.
  EXPECT_EQ(Run(From::kReturn, 0, 0, 1), 0) << "a partner that answered success";
  EXPECT_TRUE(sys_.events.empty());
}

// ---- The checks the operator's tool shares ----

TEST_F(PowerTest, PartnerPowerRefusal) {
  // Handler readiness is false in both later calls, yet the last one reports the role. So the role
  // is checked before reachability.
  EXPECT_EQ(PartnerPowerRefusal(sys_), "");
  sys_.handler_ready = false;
  EXPECT_EQ(PartnerPowerRefusal(sys_), "the partner cannot be reached");
  Roles(DYO_ROLE_PASSIVE, DYO_ROLE_ACTIVE);
  EXPECT_EQ(PartnerPowerRefusal(sys_), "this node is not active");
}

// ---- On the node's queues ----

class PowerQueuesTest : public ::testing::Test {
 protected:
  // The real queues need a private IPC namespace. SetUp writes the node's serial and an empty
  // queue key file under the temporary root.
  void SetUp() override {
    DYO_REQUIRE_PRIVATE_IPC();
    root_.WriteFile("/proc/sys/kernel/kivo_serial", kNodeSerial);
    root_.WriteFile("/tmp/dyo/.msg_queue_key_file", "");
  }
  // A message counts as taken only when the receive returns the full DYO_MSG_TEXT_SIZE.
  static bool Take(int queue, DYO_MSG* out) {
    return DYOReceiveMsgFromQueueWithTimeLimit(queue, out, 0, 1) == DYO_MSG_TEXT_SIZE;
  }
  TempRoot root_{1e-3};
};

// The real PowerSystem puts a ShutdownRemote (14) request on the local handler queue. It carries
// the serial SetUp wrote and waitResponse 1, and the call returns without waiting for a reply.
TEST_F(PowerQueuesTest, PairShutdownAsksThePartnersAnswerWithoutWaitingForIt) {
  ASSERT_EQ(NodePowerSystem().SendShutdownRemote(), 0);
  DYO_MSG r{};
  ASSERT_TRUE(Take(DYO_QUEUE_LOCAL_HANDLER, &r));
  EXPECT_EQ(r.commandType, 14u);
  EXPECT_EQ(r.isRequest, 1);
  EXPECT_EQ(r.waitResponse, 1) << "only an answered record brings a refusal back";
  EXPECT_STREQ(r.sn, kNodeSerial);
}

// Through the dispatcher, an active peer refuses both commands. Each refusal goes back on the
// result queue with result 0 and a reason mentioning "is active". Neither the poweroff file nor
// the reboot file is created.
TEST_F(PowerQueuesTest, ActivePeerRefusesAndTheReasonGoesBack) {
  dyo::testing::Roles(DYO_ROLE_ACTIVE, DYO_ROLE_PASSIVE);
  for (const DYOCmd cmd : {DYOCmd::ShutdownRemote, DYOCmd::AskHostReboot}) {
    DYO_MSG m = Msg(cmd, From::kPeer);
    m.dataSize = cmd == DYOCmd::AskHostReboot ? 4 : 0;  // target 0: the asked node
    EXPECT_EQ(DYOMgrDispatch(&m), -1);
    DYO_MSG r{};
    ASSERT_TRUE(Take(DYO_QUEUE_HANDLER_RESULT, &r));
    EXPECT_EQ(r.result, 0);
    EXPECT_NE(ReturnedReason(&r).find("is active"), std::string::npos) << ReturnedReason(&r);
  }
  EXPECT_FALSE(root_.Exists("/tmp/dyo/poweroff"));
  EXPECT_FALSE(root_.Exists("/tmp/dyo/reboot"));
}

}  // namespace
}  // namespace dyo::power
