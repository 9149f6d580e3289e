/*
 * Checks the message identical number parts, the cleaner's range checks, DYOSendReqToMgr against a
 * FakeManager that answers on the queues under a temporary root, and the dual-controller decision
 * with its marker files. MgrClientTest readies the node files in SetUp; every test that puts
 * records on queues starts with DYO_REQUIRE_PRIVATE_IPC, and TearDown removes the queues only
 * inside a private IPC namespace. Time-outs are scaled, so a 15 s default passes in a fraction of
 * a second.
 */
#include "core/mgr_client.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/mgr_client_msgid.h"
#include "core/testing/fake_manager.h"
#include "core/testing/node_files.h"
#include "messaging/queue_key.h"
#include "platform/clock.h"
#include "platform/testing/ipc_namespace.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::testing::FakeManager;
using dyo::testing::FakeReply;
using dyo::testing::NodeFiles;
using dyo::testing::TempRoot;
using dyo::testing::WaitFor;
using Mode = FakeReply::Mode;

// kSwitchOver has a lock group, so its time-out sends a failback as command 40; kTest has none and
// sends nothing more.
constexpr uint32_t kTest = 1;         // no lock group
constexpr uint32_t kSwitchOver = 11;  // lock group 1
constexpr uint32_t kMaintainLock = 40;

TEST(MsgIdentTest, TimeCodeCountsHoursFromOne) {
  // 3599 s is still hour 0, so 1; 9000 / 3600 = 2, plus 1 gives 3; -5 is clamped to 0, so 1.
  EXPECT_EQ(dyo::mgr::TimeCodeFromUptime(0), 1);
  EXPECT_EQ(dyo::mgr::TimeCodeFromUptime(3599), 1);
  EXPECT_EQ(dyo::mgr::TimeCodeFromUptime(9000), 3);  // 2.5 hours
  EXPECT_EQ(dyo::mgr::TimeCodeFromUptime(-5), 1);
  EXPECT_GE(DYOGetTimeCode(), 1);
}

TEST(MsgIdentTest, ThreadIdInTheLowBitsAndRefusedAboveMax) {
  // (3 << 20) | 1234 = 3145728 + 1234 = 3146962; 0x100001 is one above DYO_MSG_MAXTID and gives
  // -1.
  EXPECT_EQ(dyo::mgr::MsgIdentFrom(1234, 3), (int64_t{3} << 20) | 1234);
  EXPECT_EQ(dyo::mgr::MsgIdentFrom(0x100001, 3), -1);
  const int64_t id = DYOGetMsgIdenticalID();
  // The low 20 bits hold the calling thread id and the rest the time code; this assumes both calls
  // fall in the same uptime hour.
  EXPECT_EQ(id & 0xFFFFF, static_cast<int64_t>(gettid()));
  EXPECT_EQ(id >> 20, DYOGetTimeCode());
}

TEST(MsgIdentTest, CleanRefusesTimeCodesOutOfRange) {
  // Both are refused before any queue is opened: one is above the 43-bit mask, the other negative.
  EXPECT_EQ(DYOCleanAllMsgQueue(DYO_TIME_CODE_MASK + 1), -1);
  EXPECT_EQ(DYOCleanAllMsgQueue(-1), -1);
}

class MgrClientTest : public ::testing::Test {
 protected:
  void SetUp() override { node_.ReadyForRequests("NODE0001"); }
  void TearDown() override {
    if (dyo::testing::InPrivateIpcNamespace()) FakeManager::RemoveQueues();
  }

  // A timeout of 0 makes the client use its default of 15 s.
  static DYO_MGR_REQ Request(uint32_t command, bool wait, int64_t timeout = 0) {
    DYO_MGR_REQ req{};
    req.commandType = command;
    req.waitResponse = wait ? 1 : 0;
    req.timeout = timeout;
    return req;
  }
  // Records waiting on queue `queue`.
  static long Waiting(int queue) {
    // -1 when the queue can't be opened or stat fails, which no expected count matches.
    const int id = dyo::msg::OpenQueue(queue);
    struct msqid_ds ds {};
    if (id < 0 || msgctl(id, IPC_STAT, &ds) != 0) return -1;
    return static_cast<long>(ds.msg_qnum);
  }

  TempRoot root_;
  NodeFiles node_{root_};
};

TEST_F(MgrClientTest, PreconditionsFailBeforeAnySend) {
  DYO_MGR_REQ req = Request(kTest, false);
  // A null request passes the node checks and fails at the null test, returning DYO_MGR_REQ_ERROR.
  EXPECT_EQ(DYOSendReqToMgr(nullptr), -1);
  char data[DYO_MGR_REQ_MAX_DATA_IN + 1] = {};
  req.dataIn = data;
  // 0 and 32400 lie just outside 1 to 32399; data has 32400 bytes, so the size describes real
  // memory.
  for (uint32_t size : {0u, 32400u}) {
    req.dataInSize = size;
    EXPECT_EQ(DYOSendReqToMgr(&req), -1) << size;
  }
  req.dataIn = nullptr;
  // dataIn is null now, so the size no longer matters and only the local handler check can fail.
  node_.SetStatus("is_local_handler_ready", "no");
  EXPECT_EQ(DYOSendReqToMgr(&req), -1);
  EXPECT_NE(root_.Log().find("Local handler is not ready"), std::string::npos);
}

TEST_F(MgrClientTest, ManagerNotRunningFailsWithoutTouchingQueues) {
  TempRoot other;
  NodeFiles bare(other);
  bare.SetDualController(true);
  bare.SetSerial("NODE0001");
  DYO_MGR_REQ req = Request(kTest, true);
  EXPECT_EQ(DYOSendReqToMgr(&req), -1);
  EXPECT_NE(other.Log().find("DYO Manager is not running"), std::string::npos);
  // The manager-running check comes before any queue is opened, so nothing at /tmp/dyo appears
  // under that root.
  EXPECT_FALSE(other.Exists("/tmp/dyo"));
}

TEST_F(MgrClientTest, SingleControllerModelIsRefused) {
  TempRoot other;
  NodeFiles single(other);
  single.ReadyForRequests();
  // The model check is the first precondition, so a ready node is still refused.
  single.SetDualController(false);
  DYO_MGR_REQ req = Request(kTest, false);
  EXPECT_EQ(DYOSendReqToMgr(&req), -1);
  EXPECT_NE(other.Log().find("Twinhold is not supported on this model"), std::string::npos);
}

TEST_F(MgrClientTest, SendWithoutWaitCarriesTheRecord) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  // Exactly the largest accepted payload, 32399 bytes.
  std::string payload(DYO_MGR_REQ_MAX_DATA_IN, 'x');
  DYO_MGR_REQ req = Request(kSwitchOver, false);
  req.dataIn = payload.data();
  req.dataInSize = static_cast<uint32_t>(payload.size());
  const int64_t before = time(nullptr);
  // Without waitResponse the call returns 0 right after msgsnd; WaitFor then polls until the fake
  // has read the record.
  EXPECT_EQ(DYOSendReqToMgr(&req), 0);
  ASSERT_TRUE(WaitFor([&] { return mgr.SeenCount() == 1; }));
  const auto seen = mgr.Seen()[0];
  EXPECT_EQ(seen.commandType, kSwitchOver);
  EXPECT_EQ(seen.waitResponse, 0);
  EXPECT_EQ(seen.data, payload);
  EXPECT_EQ(seen.sn, "NODE0001");
  EXPECT_EQ(seen.msgIdn & 0xFFFFF, static_cast<int64_t>(gettid()));
  // FillRequest stamps time(nullptr) after before was taken.
  EXPECT_GE(seen.sendTime, before);
  EXPECT_FALSE(seen.processName.empty());
}

TEST_F(MgrClientTest, ReplyResultAndPayload) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  struct Case {
    const char* what;
    int result;
    std::string payload;
    int64_t data_size;
    int want;
    bool has_out;
  } const cases[] = {
      {"success, no payload", 1, "", -1, 0, false},
      {"failure", 0, "", -1, -2, false},
      {"success with payload", 1, "answer", -1, 0, true},
      {"failure with payload", 0, "why", -1, -2, true},
      {"payload size out of range", 1, "", DYO_MGR_REQ_MAX_DATA_OUT + 1, -2, false},
  };
  for (const Case& c : cases) {
    mgr.On(kTest, {Mode::kAnswer, c.result, c.payload, c.data_size, {}});
    DYO_MGR_REQ req = Request(kTest, true);
    // A non-null sentinel checks that SendReq clears dataOut before it waits; free(nullptr) below
    // is harmless.
    req.dataOut = reinterpret_cast<void*>(0x1);  // overwritten by the client
    EXPECT_EQ(DYOSendReqToMgr(&req), c.want) << c.what;
    if (c.has_out) {
      ASSERT_NE(req.dataOut, nullptr) << c.what;
      EXPECT_EQ(std::string(static_cast<char*>(req.dataOut), req.dataOutSize), c.payload);
    } else {
      EXPECT_EQ(req.dataOut, nullptr) << c.what;
    }
    std::free(req.dataOut);
  }
}

// Replies with the right number but another send time or command belong to
// an earlier request: dropped, and the client keeps waiting for its own.
TEST_F(MgrClientTest, MismatchedRepliesAreDropped) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  for (Mode mode : {Mode::kWrongSendTime, Mode::kWrongCommand}) {
    // The fake sends a stale reply first; AwaitReply logs it, drops it and keeps polling until the
    // matching one arrives.
    mgr.On(kTest, {mode, 1, "mine", -1, {}});
    DYO_MGR_REQ req = Request(kTest, true);
    EXPECT_EQ(DYOSendReqToMgr(&req), 0);
    EXPECT_EQ(std::string(static_cast<char*>(req.dataOut), req.dataOutSize), "mine");
    std::free(req.dataOut);
    // 0 shows the mismatched reply was taken off the queue, not left behind.
    EXPECT_EQ(Waiting(DYO_QUEUE_LOCAL_REPLY), 0);
  }
  EXPECT_NE(root_.Log().find("May be not the same message"), std::string::npos);
}

TEST_F(MgrClientTest, DuplicateReplyIsDroppedByTheNextRequest) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  mgr.On(kTest, {Mode::kTwice, 1, "first", -1, {}});
  DYO_MGR_REQ req = Request(kTest, true);
  EXPECT_EQ(DYOSendReqToMgr(&req), 0);
  std::free(req.dataOut);
  // The manager puts the copy right after the reply the client took.
  ASSERT_TRUE(dyo::testing::WaitFor([] { return Waiting(DYO_QUEUE_LOCAL_REPLY) == 1; }));
  // The next request comes from the same thread in the same hour, so it carries the same msgIdn
  // and msgrcv returns the leftover copy first; its command and send time differ, so it is dropped
  // before the real reply.
  mgr.On(kSwitchOver, {Mode::kAnswer, 0, "second", -1, {}});
  DYO_MGR_REQ next = Request(kSwitchOver, true);
  // The reply reports failure (result 0), hence -2 with its payload copied.
  EXPECT_EQ(DYOSendReqToMgr(&next), -2);
  EXPECT_EQ(std::string(static_cast<char*>(next.dataOut), next.dataOutSize), "second");
  std::free(next.dataOut);
  EXPECT_EQ(Waiting(DYO_QUEUE_LOCAL_REPLY), 0);
}

TEST_F(MgrClientTest, LateReplyWithinTheTimeoutIsTaken) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  mgr.On(kTest, {Mode::kLate, 1, "late", -1, std::chrono::milliseconds(30)});
  // The 30 ms delay is inside the scaled 5 s, so the reply is accepted.
  DYO_MGR_REQ req = Request(kTest, true, 5);  // 5 s scaled: about 50 ms
  EXPECT_EQ(DYOSendReqToMgr(&req), 0);
  std::free(req.dataOut);
}

TEST_F(MgrClientTest, TimeoutFailsBackOnlyCommandsWithALockGroup) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  mgr.On(kSwitchOver, {Mode::kSilent, 1, "", -1, {}});
  mgr.On(kTest, {Mode::kSilent, 1, "", -1, {}});
  DYO_MGR_REQ req = Request(kSwitchOver, true, 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(DYOSendReqToMgr(&req), -3);
  // 15 s by default, scaled by the test's time scale: about 16 polls.
  EXPECT_GE(std::chrono::steady_clock::now() - start, dyo::Scaled(std::chrono::seconds(15)));
  EXPECT_EQ(req.dataOut, nullptr);
  ASSERT_TRUE(WaitFor([&] { return mgr.SeenCount() == 2; }));
  const auto seen = mgr.Seen();
  // The failback is the second record the fake sees: command 40, no wait, and the timed-out
  // request's msgIdn and send time, with action 3.
  EXPECT_EQ(seen[1].commandType, kMaintainLock);
  EXPECT_EQ(seen[1].waitResponse, 0);
  ASSERT_EQ(seen[1].data.size(), sizeof(DYO_LOCK_CMD_MAINTAIN));
  DYO_LOCK_CMD_MAINTAIN failback;
  std::memcpy(&failback, seen[1].data.data(), sizeof failback);
  EXPECT_EQ(failback.lockCmd, kSwitchOver);
  EXPECT_EQ(failback.msgIdn, seen[0].msgIdn);
  EXPECT_EQ(failback.sendTime, seen[0].sendTime);
  EXPECT_EQ(failback.action, 3u);

  // kTest has no lock group, so its time-out adds only its own request: three records, and no
  // fourth within 100 ms.
  DYO_MGR_REQ plain = Request(kTest, true, 1);
  EXPECT_EQ(DYOSendReqToMgr(&plain), -3);
  EXPECT_FALSE(WaitFor([&] { return mgr.SeenCount() > 3; }, std::chrono::milliseconds(100)));
  EXPECT_EQ(mgr.SeenCount(), 3u);
}

// A reply that comes after the time-out stays on the reply queue until the
// cleaner drops it.
TEST_F(MgrClientTest, LateReplyAfterTimeoutIsLeftForTheCleaner) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  mgr.On(kTest, {Mode::kLate, 1, "", -1, std::chrono::milliseconds(100)});
  DYO_MGR_REQ req = Request(kTest, true, 1);
  // The 100 ms delay is past the scaled 1 s, so the reply arrives after the client has stopped
  // waiting.
  EXPECT_EQ(DYOSendReqToMgr(&req), -3);
  ASSERT_TRUE(WaitFor([] { return Waiting(DYO_QUEUE_LOCAL_REPLY) == 1; }));
  // The current time code is not in the future, so the cleaner drops every record with a time code
  // up to it, including this reply; the expected log lines name queue 2.
  EXPECT_EQ(DYOCleanAllMsgQueue(DYOGetTimeCode()), 0);
  EXPECT_EQ(Waiting(DYO_QUEUE_LOCAL_REPLY), 0);
  EXPECT_NE(root_.Log().find("DROP MSG IN QUEUE(2)"), std::string::npos);
  EXPECT_NE(root_.Log().find("Clean 1 msgs on queue 2"), std::string::npos);
}

TEST_F(MgrClientTest, CleanerKeepsNewerRecords) {
  DYO_REQUIRE_PRIVATE_IPC();
  const int64_t now = DYOGetTimeCode();
  // With time code now the highest type dropped is ((now + 1) << 20) - 1: the records of now - 1
  // and now go, the one of now + 1 (id 78) stays.
  FakeManager::PutReply(((now - 1) << 20) | 76, kTest, 0, 1);
  FakeManager::PutReply((now << 20) | 77, kTest, 0, 1);
  FakeManager::PutReply(((now + 1) << 20) | 78, kTest, 0, 1);
  EXPECT_EQ(DYOCleanAllMsgQueue(now), 0);
  EXPECT_EQ(Waiting(DYO_QUEUE_LOCAL_REPLY), 1);
  EXPECT_NE(root_.Log().find("Clean 2 msgs on queue 2"), std::string::npos);
}

// A time code still to come removes exactly that hour's records.
TEST_F(MgrClientTest, CleanerForAFutureTimeCodeTakesExactlyThatHour) {
  DYO_REQUIRE_PRIVATE_IPC();
  // now + 5 lies above the current identical number, so the cleaner does exact receives for each
  // thread id of that hour.
  const int64_t future = DYOGetTimeCode() + 5;
  FakeManager::PutReply((future << 20) | 123, kTest, 0, 1);
  // 0xFFFFF is the last thread id the exact scan visits.
  FakeManager::PutReply((future << 20) | 0xFFFFF, kTest, 0, 1);
  EXPECT_EQ(DYOCleanAllMsgQueue(future), 0);
  EXPECT_EQ(Waiting(DYO_QUEUE_LOCAL_REPLY), 0);
  // The largest time code is a future one too, and does not overflow.
  FakeManager::PutReply((DYO_TIME_CODE_MASK << 20) | 5, kTest, 0, 1);
  EXPECT_EQ(DYOCleanAllMsgQueue(DYO_TIME_CODE_MASK), 0);
  EXPECT_EQ(Waiting(DYO_QUEUE_LOCAL_REPLY), 0);
}

class DualheadTest : public ::testing::Test {
 protected:
  // The markers are created in /tmp, and O_CREAT fails without the directory.
  void SetUp() override { root_.MakeDir("/tmp"); }
  TempRoot root_;
  NodeFiles node_{root_};
};

TEST_F(DualheadTest, DecidedFromTheModelFileAndRemembered) {
  node_.SetDualController(true);
  EXPECT_EQ(KLIBCSupportDualhead(), 1);
  EXPECT_TRUE(root_.Exists("/tmp/.dualhead"));
  node_.SetDualController(false);
  // The remembered answer holds for the same root even after the model file changes.
  EXPECT_EQ(KLIBCSupportDualhead(), 1);  // remembered
}

TEST_F(DualheadTest, MarkerFilesAnswerFirst) {
  // Only the not-dualhead marker exists, so the answer is 0 although the model file says yes.
  root_.WriteFile("/tmp/.not.dualhead", "");
  node_.SetDualController(true);
  EXPECT_EQ(KLIBCSupportDualhead(), 0);
}

TEST_F(DualheadTest, AbsentKeyMeansNoAndCapitalsCount) {
  root_.WriteFile("/etc.defaults/kivoinfo.conf", "other=\"yes\"\n");
  EXPECT_EQ(KLIBCSupportDualhead(), 0);
  EXPECT_TRUE(root_.Exists("/tmp/.not.dualhead"));
  TempRoot second;
  second.MakeDir("/tmp");
  second.WriteFile("/etc.defaults/kivoinfo.conf", "support_dual_head=\"YES\"\n");
  // A second root makes KLIBCSupportDualhead decide again, since the root prefix it remembered
  // differs; the test expects the capital YES to count as yes.
  EXPECT_EQ(KLIBCSupportDualhead(), 1);
}

// /tmp is world-writable: a link planted where a marker goes is not followed.
TEST_F(DualheadTest, PlantedLinkIsNotFollowed) {
  root_.MakeDir("/tmp");
  const std::string target = root_.Path("/victim");
  ASSERT_EQ(symlink(target.c_str(), root_.Path("/tmp/.dualhead").c_str()), 0);
  node_.SetDualController(true);
  // The dangling link doesn't count as a marker, so the model file decides; the exclusive
  // no-follow create then fails and is logged, and the answer stays 1.
  EXPECT_EQ(KLIBCSupportDualhead(), 1);
  EXPECT_FALSE(root_.Exists("/victim"));
  EXPECT_NE(root_.Log().find("Failed to touch"), std::string::npos);
}

}  // namespace
