// The real manager started in its own root: start stages, its process tree,
// a failed start that leaves nothing behind, and requests through the state
// controller and the handlers.
#include <gtest/gtest.h>
#include <sys/msg.h>

#include <cstring>
#include <future>
#include <thread>

#include "core/file_lock.h"
#include "core/mgr_client.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "daemon/mgr_test_fixture.h"
#include "messaging/msg_queue.h"
#include "node/command_table.h"
#include "platform/testing/ipc_namespace.h"

namespace {

using dyo::testing::ManagerNode;
using dyo::testing::WaitFor;

constexpr char kRunning[] = "HA manager is now running";
// Five servers, ten handlers and four monitors.
constexpr int kManagerChildren = 19;

class ManagerStart : public ::testing::TestWithParam<const char*> {};

TEST_P(ManagerStart, ReachesRunningWithItsProcessTree) {
  DYO_REQUIRE_PRIVATE_IPC();
  ManagerNode node;
  ASSERT_GT(node.Start(GetParam()), 0);
  ASSERT_TRUE(node.WaitForLog(kRunning)) << node.root().Log();
  EXPECT_TRUE(WaitFor([&] { return node.CountChildren() == kManagerChildren; })) << node.CountChildren();
  // The peer link's stand-in is started, not waited for: it records its run
  // on its own time.
  EXPECT_TRUE(WaitFor([&] { return node.root().Exists("/comm.started"); }));
  EXPECT_EQ(node.root().ReadFile("/tmp/dyo/ha.status").find("local_boot_stage=\"3\"") != std::string::npos,
            true)
      << node.root().ReadFile("/tmp/dyo/ha.status");
  const std::string log = node.root().Log();
  for (const char* name :
       {"Set-Expander-Heartbeat", "Server-Response-Remote", "StateController-to-Local-Handler",
        "Remote-to-Local-Handler", "Monitor-Heartbeat", "HW-Volume-Monitor"})
    EXPECT_NE(log.find(std::string("fork process \"") + name), std::string::npos) << name;
  EXPECT_EQ(log.find("HA manager is not running normally"), std::string::npos);
  node.Stop();
}

INSTANTIATE_TEST_SUITE_P(Stages, ManagerStart, ::testing::Values("active_stage", "junior_stage"));

TEST(ManagerStartFailure, CheckStageFailsClearlyAndLeavesNoProcess) {
  DYO_REQUIRE_PRIVATE_IPC();
  ManagerNode node;
  ASSERT_GT(node.Start("check_stage"), 0);
  EXPECT_EQ(node.WaitExit(), 255);
  const std::string log = node.root().Log();
  EXPECT_NE(log.find("Boot procedure fail"), std::string::npos) << log;
  EXPECT_NE(log.find("HA manager is not running normally"), std::string::npos);
  EXPECT_NE(log.find("Stopped 5 processes of the failed start"), std::string::npos) << log;
  EXPECT_EQ(log.find(kRunning), std::string::npos);
}

TEST(ManagerStartFailure, ActiveStageWithoutConfigurationIsLost) {
  DYO_REQUIRE_PRIVATE_IPC();
  ManagerNode node;
  unlink(node.root().Path("/usr/kivo/etc/kivodyo/ha.conf").c_str());
  ASSERT_GT(node.Start("active_stage"), 0);
  EXPECT_EQ(node.WaitExit(), 255);
  EXPECT_NE(node.root().Log().find("HA conf is lost"), std::string::npos);
}

TEST(ManagerStartFailure, CheckStageWithoutSerialRecordsTheLinkError) {
  DYO_REQUIRE_PRIVATE_IPC();
  ManagerNode node;
  node.root().WriteFile("/proc/sys/kernel/kivo_serial", "");
  ASSERT_GT(node.Start("check_stage"), 0);
  EXPECT_EQ(node.WaitExit(), 255);
  EXPECT_NE(node.root().ReadFile("/tmp/dyo/CheckLink.error").find("LocalHostSNIsEmpty"), std::string::npos);
  EXPECT_EQ(node.root().Log().find("fork process"), std::string::npos);
}

int Request(DYOCmd cmd, int64_t timeout, std::string* out = nullptr) {
  DYO_MGR_REQ req{};
  req.commandType = DYOCmdId(cmd);
  req.waitResponse = 1;
  req.timeout = timeout;
  const int ret = DYOSendReqToMgr(&req);
  if (out != nullptr && req.dataOut != nullptr) out->assign(static_cast<char*>(req.dataOut), req.dataOutSize);
  free(req.dataOut);
  return ret;
}

// Plays the peer link's sender for the commands a test drives: the next
// record for the partner of command `cmd`; the monitors' own traffic (network
// heartbeats, the status exchange) is passed over. The received size, or the
// receive's failure.
int TakeForPartner(DYO_MSG* msg, DYOCmd cmd) {
  for (;;) {
    const int size = DYOReceiveMsgFromQueueWithTimeLimit(DYO_QUEUE_TO_REMOTE, msg, 0, 200);
    if (size != DYO_MSG_TEXT_SIZE || msg->commandType == DYOCmdId(cmd)) return size;
  }
}

// A request of the partner for command `cmd`, as its peer link delivers it.
DYO_MSG PartnerRequest(DYOCmd cmd, int64_t idn) {
  DYO_MSG msg{};
  msg.msgIdn = idn;
  msg.isRequest = 1;
  msg.waitResponse = 1;
  std::strcpy(msg.sn, "SNPARTNER0002");
  msg.commandType = DYOCmdId(cmd);
  msg.sendTime = 7;
  return msg;
}

class ManagerRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    DYO_REQUIRE_PRIVATE_IPC();
    node_ = std::make_unique<ManagerNode>();
    ASSERT_GT(node_->Start("active_stage"), 0);
    ASSERT_TRUE(node_->WaitForLog(kRunning)) << node_->root().Log();
  }
  std::unique_ptr<ManagerNode> node_;
};

TEST_F(ManagerRequests, TestCommandRoundTrip) {
  std::string out;
  EXPECT_EQ(Request(DYOCmd::Test, 0), 0);
  // A command with a partner pass ends here when no partner is seen.
  EXPECT_EQ(Request(DYOCmd::ClearUpgradeStatus, 0), 0);
}

TEST_F(ManagerRequests, RejectedIdsFailBack) {
  DYO_MGR_REQ req{};
  req.commandType = 70;
  req.waitResponse = 1;
  EXPECT_EQ(DYOSendReqToMgr(&req), DYO_MGR_REQ_FAILED);
  EXPECT_NE(node_->root().Log().find("Wrong command type: 70"), std::string::npos);
}

// A partner-bound command of group 3 holds its group while it waits for the
// partner; the test plays the peer link: it takes records from the
// to-partner queue and puts replies on the from-partner queue.
TEST_F(ManagerRequests, LockGroupSerialisesTimesOutAndIgnoresLateResults) {
  // The heartbeat monitor reports the silent partner once, and the state
  // controller then forgets the partner's readiness: play the partner after.
  ASSERT_TRUE(node_->WaitForLog("Heartbeat all unavailable or remote in junior: 0")) << node_->root().Log();
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_REMOTE_HANDLER_READY, "yes"), 0);
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_REMOTE_ALIVE_BY_NET, "yes"), 0);

  // A: forwarded, so it holds group 3 until its requester times out.
  auto a = std::async(std::launch::async, [] { return Request(DYOCmd::GetInstallStatus, 60); });
  DYO_MSG a_msg{};
  ASSERT_EQ(TakeForPartner(&a_msg, DYOCmd::GetInstallStatus), DYO_MSG_TEXT_SIZE) << node_->root().Log();
  EXPECT_EQ(a_msg.commandType, DYOCmdId(DYOCmd::GetInstallStatus));

  // B of the same group waits for the group lock, then fails.
  EXPECT_EQ(Request(DYOCmd::GetInstallStatus, 60), DYO_MGR_REQ_FAILED);
  EXPECT_NE(node_->root().Log().find("Failed to get lock on state controller, command: 47"),
            std::string::npos);

  // A's requester times out; its lock is failed back and released.
  EXPECT_EQ(a.get(), DYO_MGR_REQ_TIMED_OUT);
  ASSERT_TRUE(node_->WaitForLog("Failback: Mark command is timeout: 47"));

  // The failback is logged before the group is released: wait until it is free.
  FILE* probe = nullptr;
  ASSERT_TRUE(WaitFor([&] {
    if (DYOChkIfLockAndLock(DYOCmdId(DYOCmd::GetInstallStatus), 0, &probe) != 0) return false;
    DYOChkIfUnlockAndUnlock(DYOCmdId(DYOCmd::GetInstallStatus), &probe);
    return true;
  })) << node_->root().Log();

  // C takes the group now.
  auto c = std::async(std::launch::async, [] { return Request(DYOCmd::GetInstallStatus, 300); });
  DYO_MSG c_msg{};
  if (TakeForPartner(&c_msg, DYOCmd::GetInstallStatus) != DYO_MSG_TEXT_SIZE) {
    const int c_result = c.get();
    FAIL() << "C was not forwarded (its result " << c_result << "); manager log:\n" << node_->root().Log();
  }

  // A's late result must not free C's group.
  a_msg.isRequest = 0;
  a_msg.result = 1;
  ASSERT_EQ(DYOSendMsgToQueue(DYO_QUEUE_FROM_REMOTE, &a_msg), 0);
  ASSERT_TRUE(node_->WaitForLog("but the lock log is empty"));
  EXPECT_EQ(DYOChkIfLockAndLock(DYOCmdId(DYOCmd::GetInstallStatus), 0, &probe), -1)
      << "C's group was released";

  // C's own result releases it and answers C.
  c_msg.isRequest = 0;
  c_msg.result = 1;
  ASSERT_EQ(DYOSendMsgToQueue(DYO_QUEUE_FROM_REMOTE, &c_msg), 0);
  EXPECT_EQ(c.get(), 0) << node_->root().Log();
  EXPECT_TRUE(WaitFor([&] {
    if (DYOChkIfLockAndLock(DYOCmdId(DYOCmd::GetInstallStatus), 0, &probe) != 0) return false;
    DYOChkIfUnlockAndUnlock(DYOCmdId(DYOCmd::GetInstallStatus), &probe);
    return true;
  }));
}

// A command that runs only on its own node is refused when the partner sends it.
TEST_F(ManagerRequests, LocalCommandFromThePartnerIsRefused) {
  DYO_MSG msg = PartnerRequest(DYOCmd::ShutdownActive, 1);
  ASSERT_EQ(DYOSendMsgToQueue(DYO_QUEUE_MGR_REQUEST, &msg), 0);
  DYO_MSG reply{};
  ASSERT_EQ(TakeForPartner(&reply, DYOCmd::ShutdownActive), DYO_MSG_TEXT_SIZE);
  EXPECT_EQ(reply.result, 0);
  EXPECT_EQ(reply.isRequest, 0);
  EXPECT_NE(node_->root().Log().find("Refused command ShutdownActive (15) from the partner"),
            std::string::npos);
}

// A boot-done notice of the partner that this node cannot handle is answered
// with failure, so that the partner sends it again; left unanswered, the
// partner would never learn that this node saw it.
TEST_F(ManagerRequests, PartnerBootDoneThatFailsIsAnsweredWithFailure) {
  DYO_MSG msg = PartnerRequest(DYOCmd::NotifyRemoteBootDone, 2);
  // The partner's serial and a role this active node cannot act on.
  std::strcpy(msg.data, "SNPARTNER0002");
  const int32_t role = DYO_ROLE_UNKNOWN;
  std::memcpy(msg.data + DYO_MSG_SN_SIZE, &role, sizeof role);
  msg.dataSize = DYO_MSG_SN_SIZE + sizeof role;
  ASSERT_EQ(DYOSendMsgToQueue(DYO_QUEUE_MGR_REQUEST, &msg), 0);
  DYO_MSG reply{};
  ASSERT_EQ(TakeForPartner(&reply, DYOCmd::NotifyRemoteBootDone), DYO_MSG_TEXT_SIZE) << node_->root().Log();
  EXPECT_EQ(reply.isRequest, 0);
  EXPECT_EQ(reply.result, 0);
  EXPECT_NE(node_->root().Log().find("Receive boot done, remote role is unknown"), std::string::npos);
}

}  // namespace
