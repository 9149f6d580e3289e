// The buzzer and fan verbs: what each sends, how the manager's answer is
// read into what was done on each node, and what the operator is told.
#include "tools/buzzer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "node/hw_reply.h"
#include "tools/mgr_reply_testing.h"

namespace dyo::tools {
namespace {

// Plays the board calls and the manager.
struct FakeNode {
  // The results the fake board calls and manager return; by default every one succeeds.
  int fan_rc = 0, setting_rc = 0, signal_rc = 0, send_setting_rc = 0;
  int send_rc = DYO_MGR_REQ_OK;
  // Delivered as the manager's reply payload through GiveReply.
  std::string reply;  // the answer's payload

  // The order in which board calls were made, as text, so cases can check the sequence and which
  // steps were skipped.
  std::vector<std::string> calls;
  std::vector<DYO_MGR_REQ> sent;
  // Each request's input bytes; empty when `dataIn` is null.
  std::vector<std::string> sent_data;

  HwDeps Deps() {
    HwDeps d;
    // The comma operator records the call and then returns the configured result.
    d.set_local_fan = [this](int mode) { return calls.push_back("fan " + std::to_string(mode)), fan_rc; };
    d.set_setting = [this](const char* v) { return calls.push_back(std::string("write ") + v), setting_rc; };
    d.signal_daemon = [this] { return calls.push_back("signal"), signal_rc; };
    d.send_setting = [this] { return calls.push_back("send setting"), send_setting_rc; };
    d.send = [this](DYO_MGR_REQ* req) {
      // The request is copied before GiveReply fills in the reply.
      sent.push_back(*req);
      sent_data.emplace_back(static_cast<const char*>(req->dataIn), req->dataIn ? req->dataInSize : 0);
      testing::GiveReply(req, reply);
      return send_rc;
    };
    return d;
  }
};

// A raw DYO_HW_REPLY with the given partner kind and reason. The struct is zeroed first, so
// copying at most size - 1 bytes leaves a terminator.
std::string Record(int32_t kind, const char* reason) {
  DYO_HW_REPLY r{};
  r.partner = kind;
  std::strncpy(r.reason, reason, sizeof r.reason - 1);
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

TEST(HardwareVerbs, BuzzerOffSaysWhichBuzzersWereSilenced) {
  // Each row pairs a manager return code and reply with the outcome expected. An empty reply gives
  // no record, and "junk" is not a record either.
  const struct {
    const char* name;
    int rc;
    std::string reply;
    bool ok;
    const char* local;
    const char* partner;
    const char* reason;
  } cases[] = {
      {"both", DYO_MGR_REQ_OK, "", true, "silenced", "silenced", ""},
      {"partner not asked", DYO_MGR_REQ_OK, Record(DYO_HW_PARTNER_NOT_ASKED, "link down"), true, "silenced",
       "not asked", "link down"},
      {"partner failed", DYO_MGR_REQ_FAILED, Record(DYO_HW_PARTNER_FAILED, "its daemon is stopped"), false,
       "silenced", "failed", "its daemon is stopped"},
      {"this node failed", DYO_MGR_REQ_FAILED, Record(DYO_HW_LOCAL_FAILED, "daemon stopped"), false, "failed",
       "not asked", "daemon stopped"},
      {"failed without a record", DYO_MGR_REQ_FAILED, "junk", false, "unknown", "unknown",
       "the command failed before the partner answered"},
      {"manager not running", DYO_MGR_REQ_ERROR, "", false, "unknown", "unknown",
       "cannot reach this node's manager"},
      {"no answer", DYO_MGR_REQ_TIMED_OUT, "", false, "unknown", "unknown",
       "the manager did not answer in time"},
  };
  // A fresh FakeNode per case keeps recorded calls from mixing between rows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNode node;
    node.send_rc = c.rc;
    node.reply = c.reply;
    const HwOutcome out = BuzzerOff(node.Deps());
    // Exactly one request, with the buzzer-off command type and a wait for the answer.
    ASSERT_EQ(node.sent.size(), 1u);
    EXPECT_EQ(node.sent[0].commandType, 32u);
    EXPECT_EQ(node.sent[0].waitResponse, 1u);
    EXPECT_EQ(out.ok, c.ok);
    EXPECT_EQ(out.local, c.local);
    EXPECT_EQ(out.partner, c.partner);
    EXPECT_EQ(out.reason, c.reason);
  }
}

TEST(HardwareVerbs, FanModeIsSetHereAndSentInFourBytes) {
  const struct {
    const char* name;
    int fan_rc;
    int rc;
    std::string reply;
    bool ok;
    const char* local;
    const char* partner;
  } cases[] = {
      {"both", 0, DYO_MGR_REQ_OK, "", true, "set", "set"},
      {"partner off the expander", 0, DYO_MGR_REQ_OK, Record(DYO_HW_PARTNER_NOT_ASKED, "x"), true, "set",
       "not asked"},
      {"partner failed", 0, DYO_MGR_REQ_FAILED, Record(DYO_HW_PARTNER_FAILED, "x"), false, "set", "failed"},
      {"this board failed", -1, DYO_MGR_REQ_OK, "", false, "failed", "set"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNode node;
    node.fan_rc = c.fan_rc;
    node.send_rc = c.rc;
    node.reply = c.reply;
    // Mode 2 is the value ParseFanModeName gives for "low-power".
    const HwOutcome out = SetFanMode(2, node.Deps());
    // Only the fan call is made; the setting, signal and send-setting calls are never touched by
    // this verb.
    EXPECT_EQ(node.calls, std::vector<std::string>{"fan 2"});
    ASSERT_EQ(node.sent.size(), 1u);
    EXPECT_EQ(node.sent[0].commandType, 45u);
    // Mode 2 travels as "2" followed by three zero bytes, four bytes in all.
    EXPECT_EQ(node.sent_data[0], std::string("2\0\0\0", 4));
    // Longer than the partner's 61 one-second looks for its daemon.
    EXPECT_GT(node.sent[0].timeout, 61);
    EXPECT_EQ(out.ok, c.ok);
    EXPECT_EQ(out.local, c.local);
    EXPECT_EQ(out.partner, c.partner);
  }
  EXPECT_EQ(ParseFanModeName("cool"), 0);
  EXPECT_EQ(ParseFanModeName("quiet"), 1);
  EXPECT_EQ(ParseFanModeName("low-power"), 2);
  // Names must match exactly: digits and other capitalisations are refused.
  EXPECT_EQ(ParseFanModeName("2"), std::nullopt);
  EXPECT_EQ(ParseFanModeName("Quiet"), std::nullopt);
}

// Each row sets which of the write, signal and send-setting calls fail, with the calls and words
// expected.
TEST(HardwareVerbs, BuzzerSettingIsWrittenToldAndSent) {
  const struct {
    const char* name;
    int setting_rc, signal_rc, send_rc;
    std::vector<std::string> calls;
    bool ok;
    const char* local;
    const char* partner;
  } cases[] = {
      {"all done", 0, 0, 0, {"write night", "signal", "send setting"}, true, "set", "sent"},
      {"not written", -1, 0, 0, {"write night"}, false, "failed", "not asked"},
      {"daemon not told",
       0,
       -1,
       0,
       {"write night", "signal", "send setting"},
       false,
       "set, hardware monitor not told",
       "sent"},
      {"manager not reached", 0, 0, -1, {"write night", "signal", "send setting"}, false, "set", "not sent"},
  };
  // The recorded calls show that after a failed write nothing else runs, while after a failed
  // signal the setting is still sent.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNode node;
    node.setting_rc = c.setting_rc;
    node.signal_rc = c.signal_rc;
    node.send_setting_rc = c.send_rc;
    const HwOutcome out = SetBuzzerSetting("night", node.Deps());
    EXPECT_EQ(node.calls, c.calls);
    EXPECT_EQ(out.ok, c.ok);
    EXPECT_EQ(out.local, c.local);
    EXPECT_EQ(out.partner, c.partner);
  }
  // 31 characters is the longest accepted setting; 32 is one too many.
  for (const char* good : {"on", "night", "1234567890123456789012345678901"})
    EXPECT_TRUE(IsBuzzerSetting(good)) << good;
  // Empty values, quotes of either kind and a tab are refused.
  for (const char* bad : {"", "a\"b", "a'b", "a\tb", "12345678901234567890123456789012"})
    EXPECT_FALSE(IsBuzzerSetting(bad)) << bad;
}

TEST(HardwareVerbs, OutcomeAsTextAndJson) {
  // Aggregate order is ok, local, partner, reason.
  HwOutcome out{true, "silenced", "not asked", "link down"};
  EXPECT_EQ(FormatHw("buzzer off", out, false),
            "buzzer off: this node silenced; partner not asked (link down)\n");
  EXPECT_EQ(FormatHw("buzzer off", out, true),
            "{\"command\":\"buzzer off\",\"accepted\":true,\"local\":\"silenced\",\"partner\":\"not asked\","
            "\"reason\":\"link down\"}\n");
  // With an empty reason the text line has no parentheses, and the JSON reason is null.
  out = {true, "set", "set", ""};
  EXPECT_EQ(FormatHw("fan-mode quiet", out, false), "fan-mode quiet: this node set; partner set\n");
  EXPECT_EQ(FormatHw("fan-mode quiet", out, true),
            "{\"command\":\"fan-mode quiet\",\"accepted\":true,\"local\":\"set\",\"partner\":\"set\","
            "\"reason\":null}\n");
}

}  // namespace
}  // namespace dyo::tools
