// The power verbs: what is checked before anything is sent, what is sent,
// and what the operator is told.
#include "tools/power.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/timings.h"
#include "tools/mgr_reply_testing.h"

namespace dyo::tools {
namespace {

// Plays the handler's check, the halt check and the manager.
struct FakeNode {
  // Each field sets what one dependency returns. `watches` counts calls to wait_remote_gone.
  std::string refusal;
  int halt_rc = 0;
  DYO_HALT_CHECK halt{};
  int send_rc = DYO_MGR_REQ_OK;
  std::string reply;  // the reply's payload
  int gone_rc = 0;
  int watches = 0;

  std::vector<int> halt_flags;
  std::vector<DYO_MGR_REQ> sent;
  // The int32_t target of each request, or -1 when the payload is missing or not four bytes.
  std::vector<int32_t> sent_target;

  PowerDeps Deps() {
    PowerDeps deps;
    deps.refusal = [this](PowerVerb) { return refusal; };
    deps.halt_check = [this](int flags, DYO_HALT_CHECK* record) {
      halt_flags.push_back(flags);
      *record = halt;
      return halt_rc;
    };
    deps.send = [this](DYO_MGR_REQ* req) {
      sent.push_back(*req);
      int32_t target = -1;
      if (req->dataIn != nullptr && req->dataInSize == sizeof target)
        std::memcpy(&target, req->dataIn, sizeof target);
      sent_target.push_back(target);
      testing::GiveReply(req, reply);
      return send_rc;
    };
    // The comma expression counts the call and then returns gone_rc.
    deps.wait_remote_gone = [this] { return ++watches, gone_rc; };
    return deps;
  }
};

// Assumes `text` was zero-filled. strncpy copies at most DYO_HALT_TEXT_SIZE - 1 bytes, so the last
// byte stays NUL.
void SetBlock(int32_t* has, char* text, const char* tasks) {
  *has = 1;
  std::strncpy(text, tasks, DYO_HALT_TEXT_SIZE - 1);
}

// One row per verb. Each row gives the command type, whether the request waits, its timeout, the
// payload target and the flags given to the halt check.
TEST(PowerRequest, EachVerbSendsItsCommand) {
  const int64_t wait = timing::kPartnerRefusalWait.count();
  const struct {
    PowerVerb verb;
    uint32_t command;
    uint32_t wait_response;
    int64_t timeout;
    int32_t target;  // -1: no payload
    int halt_flags;
  } cases[] = {
      // The pair's shutdown is not awaited: a client's time-out would free
      // the role-move lock while the handler still runs.
      {PowerVerb::kShutdownPair, 13, 0, 0, -1, DYO_HALT_ORIGIN | DYO_HALT_PARTNER},
      {PowerVerb::kShutdownPartner, 14, 1, wait, -1, DYO_HALT_PARTNER},
      {PowerVerb::kRebootPartner, 20, 1, wait, 0, DYO_HALT_PARTNER},
  };
  // The default FakeNode accepts everything, so every verb reaches the send.
  for (const auto& c : cases) {
    FakeNode node;
    const CommandOutcome out = RequestPower(c.verb, node.Deps());
    EXPECT_TRUE(out.accepted) << c.command;
    ASSERT_EQ(node.sent.size(), 1u);
    EXPECT_EQ(node.sent[0].commandType, c.command);
    EXPECT_EQ(node.sent[0].waitResponse, c.wait_response);
    EXPECT_EQ(node.sent[0].timeout, c.timeout);
    EXPECT_EQ(node.sent_target[0], c.target);
    // The halt check runs exactly once, with only the flags of the nodes that go down.
    EXPECT_EQ(node.halt_flags, std::vector<int>{c.halt_flags});
  }
}

// Each row names what refuses. An empty reason means the verb must go through and send one
// request.
TEST(PowerRequest, RefusedBeforeSendingWithTheReason) {
  const struct {
    const char* name;
    PowerVerb verb;
    std::string refusal;
    int halt_rc;
    const char* origin_tasks;   // nullptr: none
    const char* partner_tasks;  // nullptr: none
    std::string reason;
  } cases[] = {
      {"handler's check", PowerVerb::kShutdownPartner, "this node is not active", 0, nullptr, nullptr,
       "this node is not active"},
      {"halt check failed", PowerVerb::kRebootPartner, "", -2, nullptr, nullptr,
       "the halt-blocking tasks could not be checked"},
      {"both nodes blocked", PowerVerb::kShutdownPair, "", 0, "backup", "scrub,update",
       "halt blocking tasks: this node: backup; partner: scrub,update"},
      {"partner blocked", PowerVerb::kShutdownPartner, "", 0, nullptr, "scrub",
       "halt blocking tasks: partner: scrub"},
      // Only the partner's block counts when only the partner goes down.
      {"this node blocked", PowerVerb::kRebootPartner, "", 0, "backup", nullptr, ""},
  };
  // SCOPED_TRACE tags every failure in the loop with the case's name.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNode node;
    node.refusal = c.refusal;
    node.halt_rc = c.halt_rc;
    if (c.origin_tasks != nullptr) SetBlock(&node.halt.originHas, node.halt.originText, c.origin_tasks);
    if (c.partner_tasks != nullptr) SetBlock(&node.halt.partnerHas, node.halt.partnerText, c.partner_tasks);
    const CommandOutcome out = RequestPower(c.verb, node.Deps());
    EXPECT_EQ(out.accepted, c.reason.empty());
    EXPECT_EQ(out.reason, c.reason);
    EXPECT_EQ(node.sent.size(), c.reason.empty() ? 1u : 0u);
    // A refusal from the handler's check must stop the verb before the halt check runs.
    if (!c.refusal.empty()) {
      EXPECT_TRUE(node.halt_flags.empty()) << "refused before the halt check";
    }
  }
}

// An empty text still blocks. A text filled with 'x' to its end is cut to DYO_HALT_TEXT_SIZE - 1
// characters after the prefix.
TEST(PowerRequest, HaltTextsAreBoundedAndUnnamedBlockersStillBlock) {
  DYO_HALT_CHECK halt{};
  halt.partnerHas = 1;
  EXPECT_EQ(HaltBlockers(halt, DYO_HALT_PARTNER), "halt blocking tasks: partner: (not named)");
  std::memset(halt.partnerText, 'x', sizeof halt.partnerText);
  EXPECT_EQ(HaltBlockers(halt, DYO_HALT_PARTNER).size(),
            std::string("halt blocking tasks: partner: ").size() + DYO_HALT_TEXT_SIZE - 1);
}

// A partner that obeys never answers: its channels tell the outcome.
TEST(PowerRequest, PartnersOutcomeIsItsAnswerOrWhatItsChannelsShow) {
  // A reply or a time-out runs through the same table for both partner verbs.
  const struct {
    const char* name;
    int rc;
    std::string reply;
    int gone_rc;
    bool accepted;
    std::string reason;
    int watches;
  } cases[] = {
      {"answered success", DYO_MGR_REQ_OK, "", 0, true, "", 0},
      {"refused", DYO_MGR_REQ_FAILED, std::string("the partner is active\0", 22), 0, false,
       "the partner is active", 0},
      {"unreachable", DYO_MGR_REQ_FAILED, "", 0, false, "the partner could not be reached", 0},
      {"target as sent", DYO_MGR_REQ_FAILED, std::string(4, '\0'), 0, false,
       "the partner could not be reached", 0},
      {"no answer, partner gone", DYO_MGR_REQ_TIMED_OUT, "", 0, true, "", 1},
      {"no answer, partner stays", DYO_MGR_REQ_TIMED_OUT, "", -1, false,
       "no refusal came back and the partner is still present", 1},
      {"manager unreachable", DYO_MGR_REQ_ERROR, "", 0, false, "cannot reach this node's manager", 0},
  };
  // Both partner verbs share the same handling after the send, so one table checks both.
  for (const PowerVerb verb : {PowerVerb::kShutdownPartner, PowerVerb::kRebootPartner}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      FakeNode node;
      node.send_rc = c.rc;
      node.reply = c.reply;
      node.gone_rc = c.gone_rc;
      const CommandOutcome out = RequestPower(verb, node.Deps());
      EXPECT_EQ(out.accepted, c.accepted);
      EXPECT_EQ(out.reason, c.reason);
      // The watch runs only when the manager timed out, and then only once.
      EXPECT_EQ(node.watches, c.watches);
    }
  }
}

// Each verb's accepted text, a refused text, and the JSON fields of a refusal.
TEST(PowerFormat, TextAndJson) {
  EXPECT_EQ(FormatPower(PowerVerb::kShutdownPair, {true, ""}, false),
            "shutdown accepted: the partner powers off, then this node\n");
  EXPECT_EQ(FormatPower(PowerVerb::kShutdownPartner, {true, ""}, false),
            "shutdown --partner accepted: the partner powered off\n");
  EXPECT_EQ(FormatPower(PowerVerb::kRebootPartner, {true, ""}, false),
            "reboot --partner accepted: the partner is restarting\n");
  EXPECT_EQ(FormatPower(PowerVerb::kRebootPartner, {false, "this node is not active"}, false),
            "reboot --partner refused: this node is not active\n");
  const std::string text = FormatPower(PowerVerb::kShutdownPartner, {false, "the partner is active"}, true);
  json_object* obj = json_tokener_parse(text.c_str());
  ASSERT_NE(obj, nullptr) << text;
  json_object* field = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(obj, "command", &field));
  EXPECT_STREQ(json_object_get_string(field), "shutdown --partner");
  ASSERT_TRUE(json_object_object_get_ex(obj, "accepted", &field));
  EXPECT_FALSE(json_object_get_boolean(field));
  ASSERT_TRUE(json_object_object_get_ex(obj, "reason", &field));
  EXPECT_STREQ(json_object_get_string(field), "the partner is active");
  json_object_put(obj);
}

}  // namespace
}  // namespace dyo::tools
