// The buzzer and fan commands between two nodes whose roots sit side by side
// in one test root, each with the hardware monitor daemon of its board in a
// shared chassis directory: each command runs its origin pass on one node,
// its peer pass on the other and its return pass on the first, as the
// dispatcher and the peer link carry it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "core/dyo_types.h"
#include "core/kv_file.h"
#include "node/command_table.h"
#include "node/handler_record_testing.h"
#include "node/hw_reply.h"
#include "node/mgr_handlers.h"
#include "node/tormd_signal.h"
#include "platform/event_log.h"
#include "platform/hwmon_state.h"
#include "platform/testing/temp_root.h"

namespace {

using Handler = int (*)(DYO_MSG*);
using dyo::hwmon::DaemonState;

// These paths are relative to one node's root; Set and Get put "/A" or "/B" in front of them
// inside the test root.
constexpr char kHaStatus[] = "/tmp/dyo/ha.status";
constexpr char kInfo[] = "/etc/kivoinfo.conf";
// Request copies the origin node's serial into the record's sn.
constexpr char kSnA[] = "NODEA0001";
constexpr char kSnB[] = "NODEB0001";

using dyo::testing::kNotRun;
using dyo::testing::Trip;

// Both node roots share one TempRoot, and the daemon state of each board sits in the shared
// chassis directory. Because the handlers read the process environment, ActAs must select the node
// before every handler call.
class HwmonCommands : public ::testing::Test {
 protected:
  // Every node starts with its directories, a serial file ending in a newline and all
  // partner-alive, ready and boot-done keys set. Only the local roles differ.
  void SetUp() override {
    root_.MakeDir("/chassis");
    setenv("DYO_CHASSIS_DIR", root_.Path("/chassis").c_str(), 1);
    for (const char* node : {"A", "B"}) {
      root_.MakeDir(std::string("/") + node + "/tmp/dyo");
      root_.MakeDir(std::string("/") + node + "/etc");
      root_.WriteFile(std::string("/") + node + "/proc/sys/kernel/kivo_serial",
                      std::string(node[0] == 'A' ? kSnA : kSnB) + "\n");
      Set(node, kHaStatus, "is_remote_alive_by_net", "yes");
      Set(node, kHaStatus, "is_remote_alive_by_expander_hb", "yes");
      Set(node, kHaStatus, "is_remote_handler_ready", "yes");
      Set(node, kHaStatus, "remote_boot_done_status", "1");
      Set(node, kHaStatus, "is_tormd_ready", "yes");
    }
    Set("A", kHaStatus, "local_role", "1");  // active
    Set("B", kHaStatus, "local_role", "2");  // passive
  }
  void TearDown() override {
    unsetenv("DYO_CHASSIS_DIR");
    unsetenv("DYO_BOARD_LOCATION");
  }

  // Points DYO_ROOT at the node's subdirectory and sets the board location: 0 for A, 1 for B.
  void ActAs(const char* node) {
    setenv("DYO_ROOT", (root_.dir() + "/" + node).c_str(), 1);
    setenv("DYO_BOARD_LOCATION", node[0] == 'A' ? "0" : "1", 1);
  }
  static const char* Other(const char* node) { return node[0] == 'A' ? "B" : "A"; }
  static int Board(const char* node) { return node[0] == 'A' ? 0 : 1; }

  // Creates the file empty when it is missing, then asserts that the key="value" line was written
  // (return 1).
  void Set(const char* node, const char* path, const char* key, const char* value) {
    const std::string rel = std::string("/") + node + path;
    if (!root_.Exists(rel)) root_.WriteFile(rel, "");
    ASSERT_EQ(KLIBCFileSetKeyValue(root_.Path(rel).c_str(), key, value, "%s=\"%s\"\n"), 1);
  }
  // A read returning 0 or less gives "<absent>", so a missing key is told apart from a stored
  // value.
  std::string Get(const char* node, const char* path, const char* key) {
    char buf[256] = {};
    const std::string file = root_.Path(std::string("/") + node + path);
    return KLIBCFileGetKeyValue(file.c_str(), key, buf, sizeof buf, 0) > 0 ? buf : "<absent>";
  }
  // Fails the expectation if the board has no daemon state, and then returns a default-constructed
  // state.
  DaemonState Daemon(const char* node) {
    const auto s = dyo::hwmon::ReadState(root_.Path("/chassis"), Board(node));
    EXPECT_TRUE(s.has_value());
    return s.value_or(DaemonState{});
  }
  // Rewrites only the running and buzzer-sounding fields of the board's daemon state.
  void SetDaemon(const char* node, bool running, bool sounding) {
    ASSERT_TRUE(dyo::hwmon::UpdateState(root_.Path("/chassis"), Board(node), [&](DaemonState& s) {
      s.running = running;
      s.buzzer_sounding = sounding;
      return true;
    }));
  }

  // Builds a request that waits for a response, with the command's id and the origin's serial. The
  // data's bytes are copied in, and dataSize is their length, trailing NULs included.
  std::unique_ptr<DYO_MSG> Request(DYOCmd cmd, const char* origin, std::string data = "") {
    auto m = std::make_unique<DYO_MSG>();
    m->msgIdn = 1;
    m->isRequest = 1;
    m->waitResponse = 1;
    m->commandType = DYOCmdId(cmd);
    std::strcpy(m->sn, origin[0] == 'A' ? kSnA : kSnB);
    std::memcpy(m->data, data.data(), data.size());
    m->dataSize = static_cast<uint32_t>(data.size());
    return m;
  }
  // The peer pass of a record from `origin`, run on the other node.
  int Peer(Handler handler, DYO_MSG* m, const char* origin) {
    // Leaves the environment set to the other node.
    ActAs(Other(origin));
    return handler(m);
  }

  // Runs the origin pass and stops unless it returned 0 and set sendToRemote, leaving the later
  // passes at their initial Trip values. Otherwise the peer pass runs on the other node, its
  // outcome becomes result (1 on 0, else 0), isRequest is cleared and the return pass runs back on
  // the origin. For example, a peer returning -1 gives result 0, and then the return pass gives
  // {0, -1, -1}.
  Trip RoundTrip(const char* origin, Handler handler, DYO_MSG* m) {
    Trip trip;
    ActAs(origin);
    trip.origin = handler(m);
    if (trip.origin != 0 || m->sendToRemote != 1) return trip;
    m->sendToRemote = 0;
    trip.peer = Peer(handler, m, origin);
    m->result = trip.peer == 0 ? 1 : 0;
    m->isRequest = 0;
    ActAs(origin);
    trip.back = handler(m);
    return trip;
  }

  // Gives 0 when the payload parses as no reply.
  static int ReplyKind(const DYO_MSG& m) {
    const auto r = dyo::hw::ReadReply(m.data, m.dataSize);
    return r ? r->partner : 0;
  }

  dyo::testing::TempRoot root_{1e-3};
};

TEST_F(HwmonCommands, TheSignalReachesARunningDaemonWhichReadsTheSetting) {
  Set("B", kInfo, "buzzeroffcfg", "night");
  ActAs("B");
  // With B's daemon running, one signal makes it record one setting change, the text "night" and a
  // non-zero time, while A's daemon sees nothing.
  ASSERT_EQ(DYOSendTormdSignal(), 0) << root_.Log();
  EXPECT_EQ(Daemon("B").setting_changes, 1);
  EXPECT_EQ(Daemon("B").setting_seen, "night");
  EXPECT_GT(Daemon("B").setting_changed_at, 0);
  EXPECT_EQ(Daemon("A").setting_changes, 0);

  // With B's daemon stopped, the signal fails, B's count stays at 1 and the connector error is
  // logged.
  SetDaemon("B", false, false);
  EXPECT_EQ(DYOSendTormdSignal(), -1);
  EXPECT_EQ(Daemon("B").setting_changes, 1);
  EXPECT_NE(root_.Log().find("Fail to KIVOTormdConnectorClient() for tormd conncetor."), std::string::npos);
}

TEST_F(HwmonCommands, SettingSentByTheActiveIsStoredOnThePassiveAndItsDaemonTold) {
  Set("A", kInfo, "buzzeroffcfg", "always");
  auto m = Request(DYOCmd::SendBuzzerOffCfgToRemote, "A", "always");
  // Nobody answers this command: its return pass only reports the oddity.
  EXPECT_EQ(RoundTrip("A", DYOHandleSendBuzzerOffCfgToRemote, m.get()), (Trip{0, 0, -1})) << root_.Log();
  // The peer pass wrote the setting into B's info file and told B's daemon once.
  EXPECT_EQ(Get("B", kInfo, "buzzeroffcfg"), "always");
  EXPECT_EQ(Daemon("B").setting_changes, 1);
  EXPECT_EQ(Daemon("B").setting_seen, "always");
}

// The passive node takes only a whole, clean setting, and only as passive;
// a refused one changes nothing and tells the daemon nothing.
TEST_F(HwmonCommands, PassiveRefusesASettingThatIsNotWholeAndClean) {
  Set("B", kInfo, "buzzeroffcfg", "keep");
  // Each case is tried as a peer pass on B. A role of "1" makes B active; dataSize 4 covers two
  // trailing NULs past "on"; a quote or a line break would break the key="value" line.
  struct Case {
    const char* name;
    std::string data;
    uint32_t size;  // the record's dataSize
    const char* role;
  } const cases[] = {
      {"not passive", "never", 5, "1"},
      {"size beyond the text", std::string("on\0\0", 4), 4, "2"},
      {"quote inside", "a\"b", 3, "2"},
      {"line break inside", "a\nb=1", 5, "2"},
      {"longer than the field", std::string(40, 'x'), 40, "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set("B", kHaStatus, "local_role", c.role);
    auto m = Request(DYOCmd::SendBuzzerOffCfgToRemote, "A", c.data);
    m->dataSize = c.size;
    // Every refusal leaves B's stored "keep" in place and sends no signal to its daemon.
    EXPECT_EQ(Peer(DYOHandleSendBuzzerOffCfgToRemote, m.get(), "A"), -1);
    EXPECT_EQ(Get("B", kInfo, "buzzeroffcfg"), "keep");
    EXPECT_EQ(Daemon("B").setting_changes, 0);
  }
}

TEST_F(HwmonCommands, PassiveFetchesTheActivesSetting) {
  Set("A", kInfo, "buzzeroffcfg", "weekdays");
  // The origin pass runs on B, the peer pass on A answers with "weekdays", and the return pass on
  // B stores it and empties the payload.
  auto m = Request(DYOCmd::GetBuzzerOffCfgFromRemote, "B");
  EXPECT_EQ(RoundTrip("B", DYOHandleGetBuzzerOffCfgFromRemote, m.get()), (Trip{0, 0, 0})) << root_.Log();
  EXPECT_EQ(Get("B", kInfo, "buzzeroffcfg"), "weekdays");
  EXPECT_EQ(m->dataSize, 0u);
  // Fetched at start, the setting is not signalled to the daemon.
  EXPECT_EQ(Daemon("B").setting_changes, 0);
}

// A partner that refused, or a record the link failed back, carries no
// setting: whatever bytes it holds are never stored.
TEST_F(HwmonCommands, FetchStoresNothingUnlessThePartnerAnsweredWithAWholeSetting) {
  Set("B", kInfo, "buzzeroffcfg", "keep");
  struct Case {
    const char* name;
    int result;
    std::string data;
  } const cases[] = {
      {"refused, with data left in the record", 0, "evil"},
      {"failed back by the link", 0, ""},
      {"answer with a quote", 1, "a\"b"},
      {"answer too long", 1, std::string(33, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These records go straight into B's return pass, with no origin or peer pass before them.
    auto m = Request(DYOCmd::GetBuzzerOffCfgFromRemote, "B", c.data);
    m->isRequest = 0;
    m->result = c.result;
    ActAs("B");
    EXPECT_EQ(DYOHandleGetBuzzerOffCfgFromRemote(m.get()), -1);
    EXPECT_EQ(Get("B", kInfo, "buzzeroffcfg"), "keep");
  }
  // The active node refuses to answer from another role, and without a
  // setting of its own.
  Set("A", kHaStatus, "local_role", "2");
  Set("A", kInfo, "buzzeroffcfg", "x");
  auto m = Request(DYOCmd::GetBuzzerOffCfgFromRemote, "B");
  EXPECT_EQ(RoundTrip("B", DYOHandleGetBuzzerOffCfgFromRemote, m.get()), (Trip{0, -1, -1}));
  Set("A", kHaStatus, "local_role", "1");
  // The rewritten info file keeps only another key, so A has no setting to answer with.
  root_.WriteFile("/A/etc/kivoinfo.conf", "enableRCPower=\"yes\"\n");
  m = Request(DYOCmd::GetBuzzerOffCfgFromRemote, "B");
  EXPECT_EQ(RoundTrip("B", DYOHandleGetBuzzerOffCfgFromRemote, m.get()), (Trip{0, -1, -1}));
  EXPECT_EQ(Get("B", kInfo, "buzzeroffcfg"), "keep");
}

TEST_F(HwmonCommands, BuzzerOffSilencesEachBuzzerItCanReach) {
  // Each case sets both buzzers sounding first, then A's view of the partner's handler and B's
  // role. Each case resets every value it varies, so the cases do not depend on their order.
  struct Case {
    const char* name;
    bool local_running;
    const char* handler_ready;  // the partner's handler as this node sees it
    bool partner_running;
    const char* partner_role;
    Trip trip;
    bool local_sounds, partner_sounds;
    int reply;  // DYO_HW_* kind, 0 for none
  } const cases[] = {
      {"both silenced", true, "yes", true, "2", {0, 0, 0}, false, false, 0},
      {"partner's handler not ready",
       true,
       "no",
       true,
       "2",
       {0, kNotRun, kNotRun},
       false,
       true,
       DYO_HW_PARTNER_NOT_ASKED},
      {"partner's daemon stopped", true, "yes", false, "2", {0, -1, -1}, false, true, DYO_HW_PARTNER_FAILED},
      {"partner junior: nothing to do",
       true,
       "yes",
       true,
       "4",
       {0, 0, 0},
       false,
       true,
       DYO_HW_PARTNER_NOT_ASKED},
      {"this node's daemon stopped",
       false,
       "yes",
       true,
       "2",
       {-1, kNotRun, kNotRun},
       true,
       true,
       DYO_HW_LOCAL_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetDaemon("A", c.local_running, true);
    SetDaemon("B", c.partner_running, true);
    Set("A", kHaStatus, "is_remote_handler_ready", c.handler_ready);
    Set("B", kHaStatus, "local_role", c.partner_role);
    auto m = Request(DYOCmd::TurnOffBeep, "A");
    EXPECT_EQ(RoundTrip("A", DYOHandleTurnOffBeep, m.get()), c.trip) << root_.Log();
    EXPECT_EQ(Daemon("A").buzzer_sounding, c.local_sounds);
    EXPECT_EQ(Daemon("B").buzzer_sounding, c.partner_sounds);
    // The reply kind is read from the payload left after the last pass that ran.
    EXPECT_EQ(ReplyKind(*m), c.reply);
    if (c.reply == DYO_HW_PARTNER_FAILED) {
      EXPECT_STREQ(dyo::hw::ReadReply(m->data, m->dataSize)->reason,
                   "the hardware monitor of the partner did not silence its buzzer");
    }
  }
}

TEST_F(HwmonCommands, FanModeReachesThePartnerAndIsLogged) {
  // The mode is a NUL-ended digit in exactly 4 bytes. Mode 1 reaches B's daemon only, and B's
  // event log records the event with "quiet".
  auto m = Request(DYOCmd::SetRemoteFanSpeed, "A", std::string("1\0\0\0", 4));
  EXPECT_EQ(RoundTrip("A", DYOHandleSetRemoteFanSpeed, m.get()), (Trip{0, 0, 0})) << root_.Log();
  EXPECT_EQ(Daemon("B").fan_mode, 1);
  EXPECT_EQ(Daemon("A").fan_mode, 0);
  const std::string log = root_.ReadFile(std::string("/B") + KIVO_SYSTEM_EVENT_LOG_PATH);
  EXPECT_NE(log.find("\"event\":\"0x1110000b\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"quiet\""), std::string::npos) << log;

  // Without the partner on the expander heartbeat it is not asked.
  Set("A", kHaStatus, "is_remote_alive_by_expander_hb", "no");
  m = Request(DYOCmd::SetRemoteFanSpeed, "A", std::string("2\0\0\0", 4));
  EXPECT_EQ(RoundTrip("A", DYOHandleSetRemoteFanSpeed, m.get()), (Trip{0, kNotRun, kNotRun}));
  EXPECT_EQ(ReplyKind(*m), DYO_HW_PARTNER_NOT_ASKED);
  EXPECT_EQ(Daemon("B").fan_mode, 1);
}

// The partner takes exactly 4 bytes holding a mode it knows, and sets it
// only through a running daemon.
TEST_F(HwmonCommands, PartnerRefusesAFanModeItCannotSet) {
  struct Case {
    const char* name;
    std::string data;
    bool running;
  } const cases[] = {
      {"one byte", "2", true},
      {"mode out of range", std::string("3\0\0\0", 4), true},
      {"negative mode", std::string("-1\0\0", 4), true},
      {"text after the mode", std::string("2 \0\0", 4), true},
      {"no NUL within 4 bytes", "0002", true},
      {"daemon stopped", std::string("2\0\0\0", 4), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetDaemon("B", c.running, false);
    auto m = Request(DYOCmd::SetRemoteFanSpeed, "A", c.data);
    // The peer writes a partner-failed reply into the record and leaves B's fan mode at 0.
    EXPECT_EQ(Peer(DYOHandleSetRemoteFanSpeed, m.get(), "A"), -1);
    EXPECT_EQ(ReplyKind(*m), DYO_HW_PARTNER_FAILED);
    EXPECT_EQ(Daemon("B").fan_mode, 0);
    // The origin refuses the same bytes before they leave.
    if (c.running) {
      auto o = Request(DYOCmd::SetRemoteFanSpeed, "A", c.data);
      ActAs("A");
      EXPECT_EQ(DYOHandleSetRemoteFanSpeed(o.get()), -1);
      EXPECT_EQ(o->sendToRemote, 0);
    }
  }
}

TEST_F(HwmonCommands, PartnerWaitsABoundedTimeForItsDaemon) {
  // Since B's daemon is not ready, the peer waits for a bounded time, logs the timeout and fails
  // without setting a mode.
  Set("B", kHaStatus, "is_tormd_ready", "no");
  auto m = Request(DYOCmd::SetRemoteFanSpeed, "A", std::string("1\0\0\0", 4));
  EXPECT_EQ(Peer(DYOHandleSetRemoteFanSpeed, m.get(), "A"), -1);
  EXPECT_NE(root_.Log().find("Waiting timeout, fail to notify tormd to set fan speed"), std::string::npos);
  EXPECT_EQ(Daemon("B").fan_mode, 0);
  // The return pass hands the partner's reason to the requester.
  m->isRequest = 0;
  m->result = 0;
  ActAs("A");
  EXPECT_EQ(DYOHandleSetRemoteFanSpeed(m.get()), -1);
  const auto reply = dyo::hw::ReadReply(m->data, m->dataSize);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->partner, DYO_HW_PARTNER_FAILED);
  EXPECT_STREQ(reply->reason, "the hardware monitor of the partner is not ready");
}

}  // namespace
