// `kivodyo recover-partner`: refused before anything is sent on a node that
// is not active or for an unfit partner; otherwise the manager's outcome.
#include "tools/recover.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/dyo_types.h"
#include "tools/mgr_reply_testing.h"

namespace dyo::tools {
namespace {

// "accepted" of the JSON outcome; -1 when it is not there.
int JsonAccepted(const std::string& text) {
  // Returning -1 for text that does not parse or lacks the key lets a test tell a missing field
  // from false (0).
  json_object* doc = json_tokener_parse(text.c_str());
  json_object* v = nullptr;
  const int out =
      doc != nullptr && json_object_object_get_ex(doc, "accepted", &v) ? json_object_get_boolean(v) : -1;
  json_object_put(doc);
  return out;
}

// Its defaults describe an active node with a configured, fit partner, so each test changes only
// the field it is about. The sender records every request and fills in the prepared reply before
// returning send_rc.
struct FakeNode {
  int role = DYO_ROLE_ACTIVE;
  int enclosures = 1;
  std::string partner = "NODEB0001";
  int send_rc = DYO_MGR_REQ_OK;
  std::string reply;
  std::vector<DYO_MGR_REQ> sent;

  RecoverDeps Deps() {
    RecoverDeps deps;
    // The lambdas capture this, so the returned deps must not outlive the FakeNode; each test
    // calls RecoverPartner while node is still in scope.
    deps.local_role = [this] { return role; };
    deps.partner_enclosures = [this] { return enclosures; };
    deps.partner_serial = [this] { return partner; };
    deps.send = [this](DYO_MGR_REQ* req) {
      sent.push_back(*req);
      testing::GiveReply(req, reply);
      return send_rc;
    };
    return deps;
  }
};

TEST(RecoverPartnerVerb, RefusedBeforeAnythingIsSent) {
  struct Case {
    const char* name;
    int role, enclosures;
    const char* partner;
    const char* reason;
  };
  // Each case trips exactly one check; the reason is matched by substring. Both the passive and
  // the junior role count as not active.
  const Case cases[] = {
      {"passive node", DYO_ROLE_PASSIVE, 1, "NODEB0001", "this node is not active"},
      {"junior node", DYO_ROLE_JUNIOR, 1, "NODEB0001", "this node is not active"},
      {"no partner configured", DYO_ROLE_ACTIVE, 1, "", "no partner is configured"},
      {"partner's enclosures differ", DYO_ROLE_ACTIVE, 4, "NODEB0001", "the partner is not fit"},
      {"partner's enclosures unknown", DYO_ROLE_ACTIVE, 0, "NODEB0001", "the partner is not fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeNode node;
    node.role = c.role;
    node.enclosures = c.enclosures;
    node.partner = c.partner;
    const CommandOutcome outcome = RecoverPartner(node.Deps());
    EXPECT_FALSE(outcome.accepted);
    EXPECT_NE(outcome.reason.find(c.reason), std::string::npos) << outcome.reason;
    EXPECT_TRUE(node.sent.empty());
    const std::string text = FormatRecoverPartner(outcome, false);
    // rfind at position 0 is a prefix test: a refused outcome's text must begin with the verb and
    // "refused: ".
    EXPECT_EQ(text.rfind("recover-partner refused: ", 0), 0u) << text;
  }
}

TEST(RecoverPartnerVerb, SendsTheRecoveryAndReportsTheManagersOutcome) {
  FakeNode node;
  CommandOutcome outcome = RecoverPartner(node.Deps());
  EXPECT_TRUE(outcome.accepted) << outcome.reason;
  ASSERT_EQ(node.sent.size(), 1u);
  // The request must carry the id DYOCmdId gives RecoverRemote, pinned here as the raw value 31,
  // and must ask to wait with a positive timeout.
  EXPECT_EQ(node.sent[0].commandType, 31u);
  EXPECT_EQ(node.sent[0].waitResponse, 1);
  EXPECT_GT(node.sent[0].timeout, 0);
  EXPECT_EQ(JsonAccepted(FormatRecoverPartner(outcome, true)), 1);

  // A failed send must turn the outcome into a refusal carrying RecoverPartner's fallback reason,
  // and the JSON accepted field into 0.
  node.send_rc = DYO_MGR_REQ_FAILED;
  outcome = RecoverPartner(node.Deps());
  EXPECT_FALSE(outcome.accepted);
  EXPECT_NE(outcome.reason.find("the partner was not recovered"), std::string::npos) << outcome.reason;
  EXPECT_EQ(JsonAccepted(FormatRecoverPartner(outcome, true)), 0);
}

}  // namespace
}  // namespace dyo::tools
