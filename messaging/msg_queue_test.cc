/*
 * Exercises the queue library under a temporary root with an empty key file, inside a private IPC
 * namespace. A parameterized suite runs the receive cases against both receive functions. Other
 * tests cover the time-limited polling through an injected sleep, the full-queue send, a missing
 * key file, removal, separate roots and the reopening done by CachedQueue. The helpers call
 * msgsnd, msgrcv and msgctl directly to plant foreign records and to count or read what waits on a
 * queue.
 */
#include "messaging/msg_queue.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "messaging/queue_cache.h"
#include "messaging/queue_key.h"
#include "messaging/queue_receive.h"
#include "platform/testing/ipc_namespace.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::testing::WaitFor;

// This is the same path as kQueueKeyFile. ftok needs the file to exist under the root, but it does
// not look at its content.
constexpr char kKeyFile[] = "/tmp/dyo/.msg_queue_key_file";

// Fills the fields that receives are checked against, with sn and processName already terminated,
// so a record from here passes AcceptReceived unchanged. make_unique value-initialises the rest to
// zero, which lets memcmp compare whole records.
std::unique_ptr<DYO_MSG> NewMsg(int64_t msgIdn, uint32_t command = 1) {
  auto msg = std::make_unique<DYO_MSG>();
  msg->msgIdn = msgIdn;
  msg->isRequest = 1;
  msg->commandType = command;
  std::strcpy(msg->sn, "SN-LOCAL");
  std::strcpy(msg->processName, "queue test");
  msg->sendTime = 1700000000;
  return msg;
}

// Number of records waiting on `queue`.
int Waiting(int queue) {
  const int id = dyo::msg::OpenQueue(queue);
  struct msqid_ds ds {};
  // -1 tells a failed open or stat apart from an empty queue.
  if (id == -1 || msgctl(id, IPC_STAT, &ds) != 0) return -1;
  return static_cast<int>(ds.msg_qnum);
}

// Puts `size` bytes of message text of `msg` on `queue`, bypassing the
// library, as a misbehaving or foreign sender would.
void RawSend(int queue, const DYO_MSG& msg, size_t size = DYO_MSG_TEXT_SIZE) {
  const int id = dyo::msg::OpenQueue(queue);
  ASSERT_NE(id, -1);
  // IPC_NOWAIT makes a full queue fail the assertion instead of hanging the test.
  ASSERT_EQ(msgsnd(id, &msg, size, IPC_NOWAIT), 0) << strerror(errno);
}

// The msgIdn of the next record on `queue` as the library opens it now, or
// 0 when none waits.
int64_t Next(int queue) {
  DYO_MSG got{};
  const int id = dyo::msg::OpenQueue(queue);
  // Only a whole-size record counts, and a short or failed read gives 0 like an empty queue. The
  // record read is taken off the queue.
  return id != -1 && msgrcv(id, &got, DYO_MSG_TEXT_SIZE, 0, IPC_NOWAIT) == DYO_MSG_TEXT_SIZE ? got.msgIdn : 0;
}

template <typename T>
bool Finished(const std::future<T>& f) {
  // The zero-length wait is polled through WaitFor, so false means polling stopped before the
  // future was ready.
  return WaitFor([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
}

class MsgQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Message queues live in the kernel's IPC namespace, so a private one keeps these queues apart
    // from any node running on the host.
    DYO_REQUIRE_PRIVATE_IPC();
    root_.WriteFile(kKeyFile, "");
  }
  void TearDown() override {
    // Removal needs both the private namespace and the key file, so tests that delete the key file
    // end without it.
    if (dyo::testing::InPrivateIpcNamespace() && root_.Exists(kKeyFile)) DYORemoveAllDYOMsgQueues();
  }

  dyo::testing::TempRoot root_;
};

// The two receive functions, for cases that hold for both.
struct Receiver {
  const char* name;
  std::function<int(int, DYO_MSG*, long)> receive;
};

// Records are sent before either receiver is called, so two seconds of polling is enough for the
// time-limited one to find them.
const Receiver kReceivers[] = {
    {"Blocking", [](int q, DYO_MSG* m, long t) { return DYOReceiveMsgFromQueue(q, m, t); }},
    {"TimeLimit", [](int q, DYO_MSG* m, long t) { return DYOReceiveMsgFromQueueWithTimeLimit(q, m, t, 2); }},
};

void PrintTo(const Receiver& r, std::ostream* os) { *os << r.name; }

class MsgQueueReceiveTest : public MsgQueueTest, public ::testing::WithParamInterface<Receiver> {};

TEST_P(MsgQueueReceiveTest, RoundTripKeepsEveryByte) {
  auto sent = NewMsg(0x300007);
  sent->waitResponse = 1;
  sent->result = 1;
  sent->sendToRemote = 1;
  // A full dataSize and a varying byte pattern make any truncation or shift of data show in the
  // memcmp.
  sent->dataSize = DYO_MSG_DATA_SIZE;
  for (size_t i = 0; i < sizeof sent->data; ++i) sent->data[i] = static_cast<char>(i * 7 + 1);
  ASSERT_EQ(DYOSendMsgToQueue(DYO_QUEUE_MGR_REQUEST, sent.get()), 0);
  EXPECT_EQ(Waiting(DYO_QUEUE_MGR_REQUEST), 1);

  auto got = std::make_unique<DYO_MSG>();
  EXPECT_EQ(GetParam().receive(DYO_QUEUE_MGR_REQUEST, got.get(), 0), DYO_MSG_TEXT_SIZE);
  // Byte equality holds because the fields of NewMsg are already terminated, so the checks on
  // receive change nothing.
  EXPECT_EQ(std::memcmp(sent.get(), got.get(), sizeof(DYO_MSG)), 0);
  EXPECT_EQ(Waiting(DYO_QUEUE_MGR_REQUEST), 0);
}

TEST_P(MsgQueueReceiveTest, ByTypeTakesMatchingRecordPastOthers) {
  for (int64_t idn : {11, 22, 33}) {
    ASSERT_EQ(DYOSendMsgToQueue(DYO_QUEUE_LOCAL_REPLY, NewMsg(idn, static_cast<uint32_t>(idn)).get()), 0);
  }
  auto got = std::make_unique<DYO_MSG>();
  // A positive type makes msgrcv take the first record whose msgIdn equals it, skipping 11 and 22.
  ASSERT_EQ(GetParam().receive(DYO_QUEUE_LOCAL_REPLY, got.get(), 33), DYO_MSG_TEXT_SIZE);
  EXPECT_EQ(got->msgIdn, 33);
  EXPECT_EQ(got->commandType, 33u);
  // The others stay, in their order.
  ASSERT_EQ(GetParam().receive(DYO_QUEUE_LOCAL_REPLY, got.get(), 0), DYO_MSG_TEXT_SIZE);
  EXPECT_EQ(got->msgIdn, 11);
  ASSERT_EQ(GetParam().receive(DYO_QUEUE_LOCAL_REPLY, got.get(), 0), DYO_MSG_TEXT_SIZE);
  EXPECT_EQ(got->msgIdn, 22);
}

TEST_P(MsgQueueReceiveTest, TerminatesTextFieldsOfForeignRecord) {
  auto sent = NewMsg(5);
  // Filling the whole field leaves no NUL, so only the termination done on receive bounds the
  // string. The expected strings are therefore one byte shorter than the fields.
  std::memset(sent->sn, 'A', sizeof sent->sn);
  std::memset(sent->processName, 'B', sizeof sent->processName);
  RawSend(DYO_QUEUE_FROM_REMOTE, *sent);

  auto got = std::make_unique<DYO_MSG>();
  ASSERT_EQ(GetParam().receive(DYO_QUEUE_FROM_REMOTE, got.get(), 0), DYO_MSG_TEXT_SIZE);
  EXPECT_EQ(std::string(got->sn), std::string(DYO_MSG_SN_SIZE - 1, 'A'));
  EXPECT_EQ(std::string(got->processName), std::string(DYO_MSG_PROCESS_NAME_SIZE - 1, 'B'));
}

TEST_P(MsgQueueReceiveTest, DropsRecordWithOversizedData) {
  struct Case {
    uint32_t dataSize;
    bool accepted;
  };
  // The limit itself is accepted; one above it and the largest uint32 are refused.
  for (const Case& c :
       {Case{DYO_MSG_DATA_SIZE, true}, Case{DYO_MSG_DATA_SIZE + 1, false}, Case{0xFFFFFFFFu, false}}) {
    SCOPED_TRACE(c.dataSize);
    auto sent = NewMsg(9);
    sent->dataSize = c.dataSize;
    RawSend(DYO_QUEUE_FROM_REMOTE, *sent);
    auto got = std::make_unique<DYO_MSG>();
    // The time-limited receiver returns -1 at once for a refused record and does not keep polling.
    EXPECT_EQ(GetParam().receive(DYO_QUEUE_FROM_REMOTE, got.get(), 0), c.accepted ? DYO_MSG_TEXT_SIZE : -1);
    EXPECT_EQ(Waiting(DYO_QUEUE_FROM_REMOTE), 0);  // taken off the queue either way
  }
  // The log line names the refused size and the queue number.
  EXPECT_NE(root_.Log().find("Drop message with invalid data size 32401 from queue 6"), std::string::npos);
}

TEST_P(MsgQueueReceiveTest, ShortRecordReturnsItsSizeAndZeroTail) {
  auto sent = NewMsg(4);
  std::memset(sent->data, 'D', sizeof sent->data);
  sent->dataSize = 50;
  // Only 100 text bytes go on the queue, ending inside data, so everything after them comes from
  // the zero fill on receive.
  RawSend(DYO_QUEUE_FROM_REMOTE, *sent, 100);

  auto got = std::make_unique<DYO_MSG>();
  // A non-zero fill shows any byte the receive failed to zero.
  std::memset(got.get(), 0x5A, sizeof(DYO_MSG));
  ASSERT_EQ(GetParam().receive(DYO_QUEUE_FROM_REMOTE, got.get(), 0), 100);
  EXPECT_EQ(got->dataSize, 50u);
  // These two checks put the end of the carried bytes between data[43], still 'D', and data[44],
  // zeroed.
  EXPECT_EQ(got->data[100 - 56 - 1], 'D');
  EXPECT_EQ(got->data[100 - 56], '\0');
  // Fields lying wholly past the carried bytes read as zero, not as the 0x5A fill.
  EXPECT_EQ(got->commandType, 0u);
  EXPECT_EQ(got->sendTime, 0);
  EXPECT_EQ(got->processName[0], '\0');
}

TEST_P(MsgQueueReceiveTest, RefusesNullBufferAndUnknownQueue) {
  EXPECT_EQ(GetParam().receive(DYO_QUEUE_MGR_REQUEST, nullptr, 0), -1);
  auto got = std::make_unique<DYO_MSG>();
  // 0 and 8 lie just outside queues 1 to 7.
  EXPECT_EQ(GetParam().receive(0, got.get(), 0), -1);
  EXPECT_EQ(GetParam().receive(8, got.get(), 0), -1);
  EXPECT_NE(root_.Log().find("Error parameter"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Both, MsgQueueReceiveTest, ::testing::ValuesIn(kReceivers),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MsgQueueTest, BlockingReceiveWaitsForRecord) {
  auto got = std::make_unique<DYO_MSG>();
  // The receive runs on its own thread because it blocks until a record of type 77 arrives.
  auto result = std::async(std::launch::async,
                           [&] { return DYOReceiveMsgFromQueue(DYO_QUEUE_HANDLER_RESULT, got.get(), 77); });
  // A record of another type does not end the wait.
  ASSERT_EQ(DYOSendMsgToQueue(DYO_QUEUE_HANDLER_RESULT, NewMsg(76).get()), 0);
  ASSERT_EQ(DYOSendMsgToQueue(DYO_QUEUE_HANDLER_RESULT, NewMsg(77).get()), 0);
  if (!Finished(result)) {
    // Removing the queues makes the blocked msgrcv fail, so the async thread ends and the future's
    // destructor, which waits for it, can return.
    DYORemoveAllDYOMsgQueues();
    FAIL() << "the receive missed its record";
  }
  EXPECT_EQ(result.get(), DYO_MSG_TEXT_SIZE);
  EXPECT_EQ(got->msgIdn, 77);
  // The type 76 record stays queued, since the receive asked only for 77.
  EXPECT_EQ(Waiting(DYO_QUEUE_HANDLER_RESULT), 1);
}

// Attempts of the time-limited receive, counted through its sleep.
TEST_F(MsgQueueTest, TimeLimitLooksLimitPlusOneTimes) {
  auto got = std::make_unique<DYO_MSG>();
  int sleeps = 0;
  // Nothing of the wanted type: -2 after three sleeps, i.e. four looks.
  ASSERT_EQ(DYOSendMsgToQueue(DYO_QUEUE_FROM_REMOTE, NewMsg(1).get()), 0);
  // Type 2 never matches the queued msgIdn 1, so every look finds nothing. Seconds 3 gives four
  // looks and three sleeps.
  EXPECT_EQ(dyo::msg::ReceiveWithTimeLimit(DYO_QUEUE_FROM_REMOTE, got.get(), 2, 3, [&] { ++sleeps; }), -2);
  EXPECT_EQ(sleeps, 3);

  // A record that arrives during sleep k is found by look k + 1, the last
  // one included.
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    sleeps = 0;
    // The record is sent inside sleep k, so look k + 1 takes it. For k 3 that is the fourth and
    // last look, before the -2 check.
    const auto arrive = [&] {
      if (++sleeps == k) {
        ASSERT_EQ(DYOSendMsgToQueue(DYO_QUEUE_FROM_REMOTE, NewMsg(2).get()), 0);
      }
    };
    EXPECT_EQ(dyo::msg::ReceiveWithTimeLimit(DYO_QUEUE_FROM_REMOTE, got.get(), 2, 3, arrive),
              DYO_MSG_TEXT_SIZE);
    // No sleep follows once the record is found.
    EXPECT_EQ(sleeps, k);
    EXPECT_EQ(got->msgIdn, 2);
  }
}

TEST_F(MsgQueueTest, TimeLimitOnEmptyQueueReturnsMinusTwo) {
  auto got = std::make_unique<DYO_MSG>();
  // An empty queue is a timeout, not an error, so nothing is logged at error level. The call still
  // spends three poll intervals.
  EXPECT_EQ(DYOReceiveMsgFromQueueWithTimeLimit(DYO_QUEUE_HEARTBEAT, got.get(), 0, 3), -2);
  EXPECT_EQ(root_.Log().find("ERROR"), std::string::npos) << root_.Log();
}

TEST_F(MsgQueueTest, TimeLimitRefusesZeroSeconds) {
  auto got = std::make_unique<DYO_MSG>();
  ASSERT_EQ(DYOSendMsgToQueue(DYO_QUEUE_HEARTBEAT, NewMsg(1).get()), 0);
  EXPECT_EQ(DYOReceiveMsgFromQueueWithTimeLimit(DYO_QUEUE_HEARTBEAT, got.get(), 0, 0), -1);
  EXPECT_EQ(DYOReceiveMsgFromQueueWithTimeLimit(DYO_QUEUE_HEARTBEAT, nullptr, 0, 3), -1);
  // On glibc, %p prints a null pointer as (nil).
  EXPECT_NE(root_.Log().find("Error parameter (nil), 3"), std::string::npos) << root_.Log();
  EXPECT_NE(root_.Log().find(", 0\n"), std::string::npos) << root_.Log();
  // Both argument checks come before the queue is opened, so the queued record stays.
  EXPECT_EQ(Waiting(DYO_QUEUE_HEARTBEAT), 1);
}

TEST_F(MsgQueueTest, FullQueueFailsAtOnce) {
  auto msg = NewMsg(1);
  auto filled = std::async(std::launch::async, [&] {
    int sent = 0;
    while (sent < 100000 && DYOSendMsgToQueue(DYO_QUEUE_TO_REMOTE, msg.get()) == 0) ++sent;
    return sent;
  });
  // A send that blocked on the full queue would never finish; removing the
  // queue releases it so the test fails instead of hanging.
  if (!Finished(filled)) {
    DYORemoveAllDYOMsgQueues();
    FAIL() << "a send blocked on the full queue";
  }
  const int sent = filled.get();
  ASSERT_GT(sent, 0);
  ASSERT_LT(sent, 100000);
  // Each successful send left one waiting record, and the failed one added none.
  EXPECT_EQ(Waiting(DYO_QUEUE_TO_REMOTE), sent);

  const std::string log = root_.Log();
  // The logged id must be the one OpenQueue gives now, followed by the record pointer in 0x form.
  EXPECT_NE(log.find("Failed to send message(msgsnd(" +
                     std::to_string(dyo::msg::OpenQueue(DYO_QUEUE_TO_REMOTE)) + ",0x"),
            std::string::npos)
      << log;
  // The number before ",0)" is the %zu field, which SendFailed fills with DYO_MSG_TEXT_SIZE.
  // EAGAIN is what msgsnd with IPC_NOWAIT reports for a full queue.
  EXPECT_NE(log.find(",32536,0): " + std::string(strerror(EAGAIN))), std::string::npos) << log;

  // Room again after one record is taken.
  auto got = std::make_unique<DYO_MSG>();
  ASSERT_EQ(DYOReceiveMsgFromQueue(DYO_QUEUE_TO_REMOTE, got.get(), 0), DYO_MSG_TEXT_SIZE);
  // One free slot is enough for one more non-blocking send.
  EXPECT_EQ(DYOSendMsgToQueue(DYO_QUEUE_TO_REMOTE, msg.get()), 0);
}

TEST_F(MsgQueueTest, SendRefusesNullRecordAndUnknownQueue) {
  EXPECT_EQ(DYOSendMsgToQueue(DYO_QUEUE_MGR_REQUEST, nullptr), -1);
  EXPECT_EQ(DYOSendMsgToQueue(0, NewMsg(1).get()), -1);
  EXPECT_EQ(DYOSendMsgToQueue(8, NewMsg(1).get()), -1);
  EXPECT_NE(root_.Log().find("Error parameter"), std::string::npos);
}

TEST_F(MsgQueueTest, EveryOperationFailsWithoutKeyFile) {
  // Without the key file ftok fails, so each operation stops at its first QueueKey.
  std::remove(root_.Path(kKeyFile).c_str());
  auto msg = NewMsg(1);
  struct Case {
    const char* name;
    std::function<int()> op;
    int queue;  // first queue the operation opens
  };
  const Case cases[] = {
      {"send", [&] { return DYOSendMsgToQueue(DYO_QUEUE_TO_REMOTE, msg.get()); }, DYO_QUEUE_TO_REMOTE},
      {"receive", [&] { return DYOReceiveMsgFromQueue(DYO_QUEUE_LOCAL_HANDLER, msg.get(), 0); },
       DYO_QUEUE_LOCAL_HANDLER},
      {"timed", [&] { return DYOReceiveMsgFromQueueWithTimeLimit(DYO_QUEUE_FROM_REMOTE, msg.get(), 0, 1); },
       DYO_QUEUE_FROM_REMOTE},
      {"remove", [] { return DYORemoveAllDYOMsgQueues(); }, DYO_QUEUE_MGR_REQUEST},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.op(), -1);
    // Each log line names the queue number passed to QueueKey.
    EXPECT_NE(root_.Log().find("Failed to get key (" + std::to_string(c.queue) + ")"), std::string::npos);
  }
}

TEST_F(MsgQueueTest, RemoveAllWithNoQueuesSucceeds) {
  // OpenQueue creates each missing queue before it is removed, so starting with no queues still
  // succeeds.
  EXPECT_EQ(DYORemoveAllDYOMsgQueues(), 0);
  // The notice carries its level tag and source file name.
  EXPECT_NE(root_.Log().find("[DYO-NOTICE] msg_queue.cc"), std::string::npos) << root_.Log();
  EXPECT_NE(root_.Log().find("Remove all DYO related message queues"), std::string::npos);
}

TEST_F(MsgQueueTest, RemoveAllDropsQueuedRecords) {
  for (int queue = DYO_QUEUE_FIRST; queue <= DYO_QUEUE_LAST; ++queue) {
    ASSERT_EQ(DYOSendMsgToQueue(queue, NewMsg(queue).get()), 0);
  }
  EXPECT_EQ(DYORemoveAllDYOMsgQueues(), 0);
  for (int queue = DYO_QUEUE_FIRST; queue <= DYO_QUEUE_LAST; ++queue) {
    SCOPED_TRACE(queue);
    // Without IPC_CREAT, msgget fails with ENOENT for a key that has no queue.
    EXPECT_EQ(msgget(dyo::msg::QueueKey(queue), 0), -1);
    EXPECT_EQ(errno, ENOENT);
  }
}

TEST_F(MsgQueueTest, QueuesOfDifferentRootsAreApart) {
  ASSERT_EQ(DYOSendMsgToQueue(DYO_QUEUE_MGR_REQUEST, NewMsg(1).get()), 0);
  {
    // While other exists the library resolves the key file under it. The new file gives ftok other
    // keys, so the first root's record is neither seen nor removed.
    dyo::testing::TempRoot other;
    other.WriteFile(kKeyFile, "");
    EXPECT_EQ(Waiting(DYO_QUEUE_MGR_REQUEST), 0);
    EXPECT_EQ(DYORemoveAllDYOMsgQueues(), 0);
  }
  EXPECT_EQ(Waiting(DYO_QUEUE_MGR_REQUEST), 1);
}

// A CachedQueue's queue goes away while records stream: removed (as the
// boot procedure removes every queue), or its key file replaced by another.
// No record is lost and nothing is logged as failed.
TEST_F(MsgQueueTest, CachedQueueFollowsItsQueueWhenRemovedOrItsKeyFileReplaced) {
  // Both objects keep their queue ids across calls, unlike the DYO functions, which open the queue
  // every time.
  dyo::msg::CachedQueue sender(DYO_QUEUE_FROM_REMOTE), receiver(DYO_QUEUE_TO_REMOTE);
  ASSERT_EQ(sender.Send(NewMsg(1).get()), 0);
  EXPECT_EQ(Next(DYO_QUEUE_FROM_REMOTE), 1);
  ASSERT_EQ(DYOSendMsgToQueue(DYO_QUEUE_TO_REMOTE, NewMsg(2).get()), 0);
  DYO_MSG got{};
  ASSERT_EQ(receiver.Receive(&got, 0), DYO_MSG_TEXT_SIZE);
  EXPECT_EQ(got.msgIdn, 2);

  ASSERT_EQ(DYORemoveAllDYOMsgQueues(), 0);
  // The kept id is gone, so the first msgsnd fails with EIDRM or EINVAL. Attempt then reopens the
  // queue and sends once more without logging.
  EXPECT_EQ(sender.Send(NewMsg(3).get()), 0);  // opened afresh at once
  EXPECT_EQ(Next(DYO_QUEUE_FROM_REMOTE), 3);
  ASSERT_EQ(DYOSendMsgToQueue(DYO_QUEUE_TO_REMOTE, NewMsg(4).get()), 0);
  // The id was gone before the call, so msgrcv fails with EINVAL, and the queue is reopened and
  // waited on.
  ASSERT_EQ(receiver.Receive(&got, 0), DYO_MSG_TEXT_SIZE);
  EXPECT_EQ(got.msgIdn, 4);
  EXPECT_EQ(root_.Log().find("Failed to"), std::string::npos) << root_.Log();

  // A new key file names other queues; the old ones stay. Within the key's
  // recheck time the records go where the library now puts them.
  ASSERT_EQ(unlink(root_.Path(kKeyFile).c_str()), 0);
  root_.WriteFile("/tmp/dyo/placeholder", "");  // the new file must not reuse the old inode
  root_.WriteFile(kKeyFile, "");
  // The key is checked again only after kQueueKeyRecheck, so sends may reach the old queue for a
  // while. WaitFor repeats until a record lands in the queue the library opens now.
  int64_t idn = 10;
  EXPECT_TRUE(WaitFor([&] {
    if (sender.Send(NewMsg(++idn).get()) != 0) return false;
    return Next(DYO_QUEUE_FROM_REMOTE) == idn;
  }));
}

// The look without waiting of a kept queue: an empty queue is told apart
// from a failure, records are checked like every received one, and a queue
// removed since the last look is opened afresh.
TEST_F(MsgQueueTest, CachedQueueTakesWithoutWaiting) {
  dyo::msg::CachedQueue queue(DYO_QUEUE_HEARTBEAT);
  auto got = std::make_unique<DYO_MSG>();
  // kEmpty comes from ENOMSG and is not logged as a failure.
  EXPECT_EQ(queue.TryReceive(got.get(), 0), dyo::msg::CachedQueue::kEmpty);
  for (int64_t idn : {7, 8}) ASSERT_EQ(DYOSendMsgToQueue(DYO_QUEUE_HEARTBEAT, NewMsg(idn).get()), 0);
  // Type 8 takes the second record and leaves 7 queued.
  ASSERT_EQ(queue.TryReceive(got.get(), 8), DYO_MSG_TEXT_SIZE);
  EXPECT_EQ(got->msgIdn, 8);

  auto oversized = NewMsg(9);
  oversized->dataSize = DYO_MSG_DATA_SIZE + 1;
  RawSend(DYO_QUEUE_HEARTBEAT, *oversized);
  // The oversized record is taken by type and refused by the same check as every receive.
  EXPECT_EQ(queue.TryReceive(got.get(), 9), -1);
  EXPECT_EQ(queue.TryReceive(nullptr, 0), -1);

  ASSERT_EQ(DYORemoveAllDYOMsgQueues(), 0);
  // After removal the look reopens the queue, which creates it empty, so kEmpty is reported rather
  // than an error.
  EXPECT_EQ(queue.TryReceive(got.get(), 0), dyo::msg::CachedQueue::kEmpty);
  ASSERT_EQ(DYOSendMsgToQueue(DYO_QUEUE_HEARTBEAT, NewMsg(10).get()), 0);
  ASSERT_EQ(queue.TryReceive(got.get(), 0), DYO_MSG_TEXT_SIZE);
  EXPECT_EQ(got->msgIdn, 10);
}

}  // namespace
