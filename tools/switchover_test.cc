// `kivodyo switchover`: what the operator is told for each answer of the
// manager, and what the request asks for.
#include "tools/switchover.h"

#include <gtest/gtest.h>
#include <json-c/json.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace dyo::tools {
namespace {

TEST(SwitchoverReply, EachAnswerGivesItsOutcome) {
  // A handler's reason comes back as its payload. The expected reason shows the full text kept as
  // is.
  const std::string reason = "healthy status 0x80 forbids it: heartbeat-link";
  // The payload is passed as nullptr with size 0 when it is empty, like a reply that carries
  // nothing. A refused reply without a payload is then reported as the role-move lock being held.
  struct Case {
    const char* what;
    int rc;
    std::string payload;
    bool accepted;
    std::string expected_reason;
  } cases[] = {
      {"accepted", DYO_MGR_REQ_OK, "", true, ""},
      {"refused with the handler's reason", DYO_MGR_REQ_FAILED, reason, false, reason},
      {"refused before a handler ran (lock held)", DYO_MGR_REQ_FAILED, "", false,
       "another role move or a shutdown holds the role-move lock"},
      {"no answer", DYO_MGR_REQ_TIMED_OUT, "", false, "the manager did not answer in time"},
      {"not sent", DYO_MGR_REQ_ERROR, "", false, "cannot reach this node's manager"},
      // A reason is cut at its NUL and never moves the operator's terminal.
      {"reason cut and cleaned", DYO_MGR_REQ_FAILED, std::string("bad\x1b[2Jtext\0tail", 15), false,
       "bad?[2Jtext"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The last case's payload has a NUL at byte 11 within 15 bytes. The reason stops there, and
    // the ESC byte becomes '?', giving "bad?[2Jtext".
    const auto out = ClassifySwitchoverReply(c.rc, c.payload.empty() ? nullptr : c.payload.data(),
                                             static_cast<uint32_t>(c.payload.size()));
    EXPECT_EQ(out.accepted, c.accepted);
    EXPECT_EQ(out.reason, c.expected_reason);
  }
}

// Four bytes with no NUL. The reason is read only up to the reply size, so it is exactly "abcd"
// with nothing read beyond it.
TEST(SwitchoverReply, ReasonWithoutNulIsBoundedByTheReplySize) {
  const char field[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(ClassifySwitchoverReply(DYO_MGR_REQ_FAILED, field, sizeof field).reason, "abcd");
}

// The sender sees the built request and fills in the reply. The payload is allocated with malloc
// because RequestSwitchover frees the reply's payload. Its 11 bytes include the NUL, so the reason
// reads "not active".
TEST(SwitchoverRequest, AsksForCommand11AndWaitsLongEnoughForTheMove) {
  DYO_MGR_REQ seen{};
  const auto outcome = RequestSwitchover([&](DYO_MGR_REQ* req) {
    seen = *req;
    static const char kWhy[] = "not active";
    req->dataOut = std::malloc(sizeof kWhy);
    std::memcpy(req->dataOut, kWhy, sizeof kWhy);
    req->dataOutSize = sizeof kWhy;
    return DYO_MGR_REQ_FAILED;
  });
  EXPECT_EQ(seen.commandType, 11u);
  EXPECT_EQ(seen.waitResponse, 1u);
  EXPECT_EQ(seen.timeout, kSwitchoverWaitSeconds);
  // A switchover carries no input payload, only the command, the wait flag and the timeout.
  EXPECT_EQ(seen.dataIn, nullptr);
  EXPECT_FALSE(outcome.accepted);
  EXPECT_EQ(outcome.reason, "not active");
}

// The text form is one line ending in a newline. In the JSON form a reason containing quotes must
// parse back unchanged, and an accepted outcome has a reason that is present but null.
TEST(SwitchoverFormat, TextAndJson) {
  EXPECT_EQ(FormatSwitchover({true, ""}, false),
            "switchover accepted: the partner takes the active role, this node restarts\n");
  EXPECT_EQ(FormatSwitchover({false, "not active"}, false), "switchover refused: not active\n");
  for (const bool accepted : {true, false}) {
    const std::string text = FormatSwitchover({accepted, accepted ? "" : "say \"why\""}, true);
    json_object* obj = json_tokener_parse(text.c_str());
    ASSERT_NE(obj, nullptr) << text;
    json_object* field = nullptr;
    ASSERT_TRUE(json_object_object_get_ex(obj, "accepted", &field));
    EXPECT_EQ(json_object_get_boolean(field), accepted);
    ASSERT_TRUE(json_object_object_get_ex(obj, "reason", &field));
    if (accepted) {
      EXPECT_EQ(field, nullptr);
    } else {
      EXPECT_STREQ(json_object_get_string(field), "say \"why\"");
    }
    json_object_put(obj);
  }
}

}  // namespace
}  // namespace dyo::tools
