// The dispatcher's common step on real queues: rejected ids, forwarding with
// and without a ready partner, and the small commands' answers.
#include "node/mgr_handler.h"

#include <gtest/gtest.h>

#include <cstring>

#include "core/status_keys.h"
#include "core/status_store.h"
#include "messaging/msg_queue.h"
#include "node/command_table.h"
#include "platform/testing/ipc_namespace.h"
#include "platform/testing/temp_root.h"

namespace {

// Written as the node's serial in SetUp; a record whose sn differs, like "SNPARTNER02", is taken
// as coming from the partner.
constexpr char kSerial[] = "SNDISPATCH01";

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    DYO_REQUIRE_PRIVATE_IPC();
    root_.WriteFile("/proc/sys/kernel/kivo_serial", kSerial);
    root_.WriteFile("/tmp/dyo/.msg_queue_key_file", "");
  }
  // Every record starts as a local request that waits for its answer, so a dispatch that is not
  // forwarded posts a result unless a test clears waitResponse.
  DYO_MSG Record(DYOCmd cmd, const char* sn = kSerial) {
    DYO_MSG m{};
    m.msgIdn = 1;
    m.isRequest = 1;
    m.waitResponse = 1;
    std::strcpy(m.sn, sn);
    m.commandType = DYOCmdId(cmd);
    m.sendTime = 11;
    return m;
  }
  // Only a record of the full text size counts as taken; the short time limit keeps a test from
  // blocking on an empty queue.
  bool Take(int queue, DYO_MSG* out) {
    return DYOReceiveMsgFromQueueWithTimeLimit(queue, out, 0, 1) == DYO_MSG_TEXT_SIZE;
  }
  dyo::testing::TempRoot root_;
};

TEST_F(Dispatcher, RefusesQueuesOtherThanItsTwo) {
  EXPECT_EQ(DYOMgrHandler(4), -1);
  EXPECT_NE(root_.Log().find("Error iMsgID"), std::string::npos);
}

TEST_F(Dispatcher, StateControllerIdFailsWithAReply) {
  // Command 40 finds no handler here, yet because the record waits it still comes back with result
  // 0 and isRequest cleared.
  DYO_MSG m = Record(DYOCmd::MaintainStateCtrlLock);
  EXPECT_EQ(DYOMgrDispatch(&m), -1);
  DYO_MSG r{};
  ASSERT_TRUE(Take(DYO_QUEUE_HANDLER_RESULT, &r));
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.isRequest, 0);
  EXPECT_NE(root_.Log().find("Wrong command type: 40"), std::string::npos);
}

TEST_F(Dispatcher, ForwardNeedsAReadyPartner) {
  // With neither status key set the partner does not count as ready, so the forward fails at once
  // and a result of 0 is posted.
  DYO_MSG m = Record(DYOCmd::NotifyRemoteBootDone);
  DYOMgrDispatch(&m);
  DYO_MSG r{};
  ASSERT_TRUE(Take(DYO_QUEUE_HANDLER_RESULT, &r));
  EXPECT_EQ(r.result, 0);
  EXPECT_NE(root_.Log().find("sendToRemote:1 RemoteCommNormal:0"), std::string::npos);

  // With both keys set, the same record is forwarded instead of being answered here.
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_REMOTE_HANDLER_READY, "yes"), 0);
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_REMOTE_ALIVE_BY_NET, "yes"), 0);
  m = Record(DYOCmd::NotifyRemoteBootDone);
  DYOMgrDispatch(&m);
  // The forwarded copy has sendToRemote cleared and stays a request.
  ASSERT_TRUE(Take(DYO_QUEUE_TO_REMOTE, &r));
  EXPECT_EQ(r.sendToRemote, 0);
  EXPECT_EQ(r.isRequest, 1);
  EXPECT_FALSE(Take(DYO_QUEUE_HANDLER_RESULT, &r)) << "no result before the return pass";
}

// The state controller releases a command's lock group when its result comes
// back; a command sent without waiting for the answer must come back too.
TEST_F(Dispatcher, LockGroupCommandReturnsEvenWhenNobodyWaits) {
  DYO_MSG m = Record(DYOCmd::ShutdownHA);  // refused: this node is not active
  m.waitResponse = 0;
  EXPECT_EQ(DYOMgrDispatch(&m), -1);
  DYO_MSG r{};
  ASSERT_TRUE(Take(DYO_QUEUE_HANDLER_RESULT, &r));
  // ShutdownHA is command 13, which belongs to a lock group, so its refusal returns although
  // nobody waits.
  EXPECT_EQ(r.commandType, 13u);
  EXPECT_EQ(r.result, 0);

  // With no lock group and waitResponse 0, success posts nothing.
  m = Record(DYOCmd::GetRemoteJuniorStatus);  // no lock group
  m.waitResponse = 0;
  EXPECT_EQ(DYOMgrDispatch(&m), 0);
  EXPECT_FALSE(Take(DYO_QUEUE_HANDLER_RESULT, &r));
}

TEST_F(Dispatcher, SmallCommandAnswers) {
  DYO_MSG m = Record(DYOCmd::GetRemoteJuniorStatus);
  EXPECT_EQ(DYOMgrDispatch(&m), 0);
  DYO_MSG r{};
  ASSERT_TRUE(Take(DYO_QUEUE_HANDLER_RESULT, &r));
  // The answer is two int32 values, 8 bytes; this node reports 1 and 0.
  int32_t answer[2];
  std::memcpy(answer, r.data, sizeof answer);
  EXPECT_EQ(r.dataSize, 8u);
  EXPECT_EQ(answer[0], 1);
  EXPECT_EQ(answer[1], 0);

  m = Record(DYOCmd::SetRemoteRuntimeStatus);
  // With these 8 bytes of data the handler fails, and the result goes back as 0.
  m.dataSize = 8;
  EXPECT_EQ(DYOMgrDispatch(&m), -1);
  ASSERT_TRUE(Take(DYO_QUEUE_HANDLER_RESULT, &r));
  EXPECT_EQ(r.result, 0);

  // Built with the partner's serial, then retyped as ShutdownActive, a local-only command, so it
  // is refused before its handler runs.
  m = Record(DYOCmd::Test, "SNPARTNER02");
  m.commandType = DYOCmdId(DYOCmd::ShutdownActive);
  EXPECT_EQ(DYOMgrDispatch(&m), -1);  // a local-only command from the partner
  ASSERT_TRUE(Take(DYO_QUEUE_HANDLER_RESULT, &r));

  m = Record(DYOCmd::Test);
  EXPECT_EQ(DYOMgrDispatch(&m), 0);
  ASSERT_TRUE(Take(DYO_QUEUE_HANDLER_RESULT, &r));
  // The Test handler fills data with a fixed text and returns 0, which the dispatcher turns into
  // result 1.
  EXPECT_STREQ(r.data, "This is a test!");
  EXPECT_EQ(r.result, 1);
}

}  // namespace
