// `kivodyo sync-password` and `kivodyo remote-exec`: what is refused before
// anything is sent, what is sent, and what the operator is told.
#include "tools/peer_sync.h"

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

// Plays the core's check and the manager.
struct FakeNode {
  // The refusal the core's check returns. Empty lets the push be sent.
  std::string refusal;
  int send_rc = DYO_MGR_REQ_OK;
  std::string reply;
  std::vector<DYO_MGR_REQ> sent;
  // The bytes of each request's dataIn, taken at dataInSize. A request with no payload records "".
  std::vector<std::string> payloads;

  PeerSyncDeps Deps() {
    PeerSyncDeps deps;
    deps.passwd_refusal = [this] { return refusal; };
    deps.send = [this](DYO_MGR_REQ* req) {
      sent.push_back(*req);
      // Copying by dataInSize keeps the trailing NUL, which the remote-exec test checks.
      payloads.emplace_back(static_cast<const char*>(req->dataIn),
                            req->dataIn != nullptr ? req->dataInSize : 0);
      testing::GiveReply(req, reply);
      return send_rc;
    };
    return deps;
  }
};

// Each case sets the core's refusal, the manager's return code and the reply payload. It also says
// whether a request should go out, the outcome, and a piece of the text the operator sees.
TEST(PasswordSyncVerb, WaitsForThePartnerAndReportsItsReason) {
  struct Case {
    const char* name;
    std::string refusal;
    int rc;
    std::string reply;
    bool sent, accepted;
    std::string text;
  } const cases[] = {
      {"stored", "", DYO_MGR_REQ_OK, "", true, true, "sync-password accepted: the partner has"},
      {"refused here", "this node is not active", DYO_MGR_REQ_OK, "", false, false,
       "sync-password refused: this node is not active\n"},
      {"refused by the partner", "", DYO_MGR_REQ_FAILED,
       std::string("the partner is not passive or junior") + '\0', true, false,
       "sync-password refused: the partner is not passive or junior\n"},
      {"failed without a reason", "", DYO_MGR_REQ_FAILED, "", true, false,
       "sync-password refused: the partner did not store the password\n"},
      {"no answer", "", DYO_MGR_REQ_TIMED_OUT, "", true, false,
       "refused: the manager did not answer in time"},
  };
  // A fresh FakeNode per case keeps `sent` counting only that case's requests.
  for (const Case& c : cases) {
    FakeNode node;
    node.refusal = c.refusal;
    node.send_rc = c.rc;
    node.reply = c.reply;
    const CommandOutcome outcome = RequestPasswordSync(node.Deps());
    EXPECT_EQ(outcome.accepted, c.accepted) << c.name;
    ASSERT_EQ(node.sent.size(), c.sent ? 1u : 0u) << c.name;
    if (c.sent) {
      EXPECT_EQ(node.sent[0].commandType, 42u);
      EXPECT_EQ(node.sent[0].waitResponse, 1u);
      EXPECT_EQ(node.sent[0].dataIn, nullptr) << "the origin's handler reads the hash itself";
    }
    EXPECT_NE(FormatPasswordSync(outcome, false).find(c.text), std::string::npos)
        << c.name << ": " << FormatPasswordSync(outcome, false);
  }
}

TEST(RemoteExecVerb, SendsTheTextWithItsNulAndPrintsTheOutput) {
  FakeNode node;
  node.reply = "hi\n";
  const RemoteExecOutcome r = RequestRemoteExec("echo hi", node.Deps());
  ASSERT_TRUE(r.outcome.accepted);
  ASSERT_EQ(node.sent.size(), 1u);
  EXPECT_EQ(node.sent[0].commandType, 22u);
  EXPECT_EQ(node.sent[0].waitResponse, 1u);
  EXPECT_EQ(node.sent[0].timeout, timing::kRemoteExecReplyWait.count());
  // The manager is asked to wait longer than kRemoteExecLimit.
  EXPECT_GT(timing::kRemoteExecReplyWait, timing::kRemoteExecLimit);
  // The payload is the command text plus its NUL terminator.
  EXPECT_EQ(node.payloads[0], std::string("echo hi") + '\0');
  EXPECT_EQ(FormatRemoteExec(r, false), "hi\n");

  // The JSON form is parsed back rather than compared as a string, so only the fields read here
  // are pinned.
  json_object* o = json_tokener_parse(FormatRemoteExec(r, true).c_str());
  ASSERT_NE(o, nullptr);
  json_object* v = nullptr;
  ASSERT_TRUE(json_object_object_get_ex(o, "output", &v));
  EXPECT_STREQ(json_object_get_string(v), "hi\n");
  ASSERT_TRUE(json_object_object_get_ex(o, "accepted", &v));
  EXPECT_TRUE(json_object_get_boolean(v));
  json_object_put(o);
}

TEST(RemoteExecVerb, FailuresCarryTheReasonAndNoOutput) {
  FakeNode node;
  node.send_rc = DYO_MGR_REQ_FAILED;
  // A failed run's reason ends in a NUL, and it reaches both the text and the JSON output.
  node.reply = std::string("the command exited with status 3") + '\0';
  const RemoteExecOutcome r = RequestRemoteExec("false", node.Deps());
  EXPECT_FALSE(r.outcome.accepted);
  EXPECT_TRUE(r.output.empty());
  EXPECT_EQ(FormatRemoteExec(r, false), "remote-exec failed: the command exited with status 3\n");
  EXPECT_NE(FormatRemoteExec(r, true).find("\"output\":null"), std::string::npos)
      << FormatRemoteExec(r, true);

  // Refused before anything is sent.
  for (const std::string& text :
       {std::string(), std::string("a\0b", 3), std::string(DYO_MGR_REQ_MAX_DATA_IN, 'x')}) {
    FakeNode quiet;
    EXPECT_FALSE(RequestRemoteExec(text, quiet.Deps()).outcome.accepted) << text.size();
    EXPECT_TRUE(quiet.sent.empty()) << text.size();
  }
  // DYO_MGR_REQ_MAX_DATA_IN - 1 characters plus the NUL exactly fill a request, and that request
  // is sent.
  FakeNode longest;
  EXPECT_TRUE(
      RequestRemoteExec(std::string(DYO_MGR_REQ_MAX_DATA_IN - 1, 'x'), longest.Deps()).outcome.accepted);
}

}  // namespace
}  // namespace dyo::tools
