// Asking the partner for its boot information over the real queues, with the
// test playing the partner on the other side of the to-partner and
// from-partner queues; and the auto-recover's success notice.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "core/dyo_types.h"
#include "core/testing/node_files.h"
#include "daemon/boot_procedure.h"
#include "messaging/msg_queue.h"
#include "node/command_table.h"
#include "platform/testing/ipc_namespace.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::testing::NodeFiles;
using dyo::testing::TempRoot;

constexpr char kLocalSn[] = "LOCAL0001";

// Answers the records this node puts on the to-partner queue until stopped.
class FakePartner {
 public:
  using Answer = std::function<void(const DYO_MSG& request)>;
  // thread_ is declared after answer_ and stop_, so both are set before Run starts on the new
  // thread.
  explicit FakePartner(Answer answer) : answer_(std::move(answer)), thread_([this] { Run(); }) {}
  // Run receives with a time limit of 1, so the thread sees stop_ and join returns soon after.
  ~FakePartner() {
    stop_ = true;
    thread_.join();
  }
  // The reply is a copy of the request, so its message number and header fields match. The data
  // area is cleared before `size` bytes are copied in. A failed ASSERT_EQ here leaves only Reply,
  // not the calling test.
  static void Reply(const DYO_MSG& request, uint32_t command, int result, const void* data, uint32_t size) {
    auto r = std::make_unique<DYO_MSG>(request);
    r->isRequest = 0;
    r->commandType = command;
    r->result = result;
    std::memset(r->data, 0, sizeof r->data);
    if (size > 0) std::memcpy(r->data, data, size);
    r->dataSize = size;
    ASSERT_EQ(DYOSendMsgToQueue(DYO_QUEUE_FROM_REMOTE, r.get()), 0);
  }
  // Both are written by the partner's thread; seen counts every record taken, of any command.
  std::atomic<int> seen{0};
  DYO_MSG lastBootAsk{};

 private:
  void Run() {
    auto m = std::make_unique<DYO_MSG>();
    while (!stop_) {
      // Only a receive of the full text size counts as a record; timeouts and errors just loop
      // back to check stop_.
      if (DYOReceiveMsgFromQueueWithTimeLimit(DYO_QUEUE_TO_REMOTE, m.get(), 0, 1) != DYO_MSG_TEXT_SIZE)
        continue;
      ++seen;
      if (m->commandType == DYOCmdId(DYOCmd::BootAskRemoteInfo)) lastBootAsk = *m;
      answer_(*m);
    }
  }
  Answer answer_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class BootAskRemote : public ::testing::Test {
 protected:
  // The VERSION file provides build "42" and small fix "1", which the boot ask carries. Removing
  // the queues first keeps records left by an earlier test from being read.
  void SetUp() override {
    DYO_REQUIRE_PRIVATE_IPC();
    node_.ReadyForRequests(kLocalSn);
    root_.WriteFile("/etc.defaults/VERSION", "buildnumber=\"42\"\nsmallfixnumber=\"1\"\n");
    DYORemoveAllDYOMsgQueues();
  }
  void TearDown() override { DYORemoveAllDYOMsgQueues(); }
  TempRoot root_;
  NodeFiles node_{root_};
};

// An active partner's answer naming this node as its pair, with md0Uuid set and every other field
// zero.
DYO_BOOT_INFO_REPLY ActivePartnerAnswer() {
  DYO_BOOT_INFO_REPLY a{};
  a.isPartner = 1;
  a.role = DYO_ROLE_ACTIVE;
  std::strcpy(a.md0Uuid, "aaaa:0000");
  return a;
}

// The handshake is answered with success. For the boot ask, a reply of the Test command with the
// same message number goes out before the real one, so the call must skip it and log its command
// id.
TEST_F(BootAskRemote, GetsTheAnswerAndSkipsRepliesOfOtherCommands) {
  FakePartner partner([](const DYO_MSG& req) {
    if (req.commandType == DYOCmdId(DYOCmd::WaitRemoteResponse)) {
      FakePartner::Reply(req, req.commandType, 1, nullptr, 0);
    } else if (req.commandType == DYOCmdId(DYOCmd::BootAskRemoteInfo)) {
      // A reply of another command with the same message number comes first.
      FakePartner::Reply(req, DYOCmdId(DYOCmd::Test), 1, "x", 2);
      const DYO_BOOT_INFO_REPLY a = ActivePartnerAnswer();
      FakePartner::Reply(req, req.commandType, 1, &a, sizeof a);
    }
  });
  DYO_BOOT_INFO_REPLY got{};
  ASSERT_EQ(BootAskRemoteInformation(&got), 0) << root_.Log();
  EXPECT_EQ(got.isPartner, 1);
  EXPECT_EQ(got.role, DYO_ROLE_ACTIVE);
  EXPECT_STREQ(got.md0Uuid, "aaaa:0000");

  // The request: 240 bytes of build, small fix and serial, the rest zero.
  const DYO_MSG& req = partner.lastBootAsk;
  EXPECT_EQ(req.isRequest, 1);
  EXPECT_EQ(req.waitResponse, 1);
  EXPECT_STREQ(req.processName, "BOOT_ASK_REMOTE_INFO");
  EXPECT_STREQ(req.sn, kLocalSn);
  ASSERT_EQ(req.dataSize, 240u);
  EXPECT_STREQ(req.data, "42");
  EXPECT_STREQ(req.data + 32, "1");
  EXPECT_STREQ(req.data + 36, kLocalSn);
  // Bytes 72 through 239 must all be zero: nothing follows the serial.
  for (int i = 72; i < 240; ++i) ASSERT_EQ(req.data[i], 0) << i;
  EXPECT_NE(root_.Log().find("Skip a reply of command 1"), std::string::npos);
}

TEST_F(BootAskRemote, SilentPartnerOrBadAnswerFails) {
  struct Case {
    const char* name;
    int result;
    uint32_t size;
    const char* log;
  };
  // No case answers the handshake, so each case logs the failed wait. "no answer" leaves the boot
  // ask unanswered too. "failed answer" has the full size but result 0. "short answer" sends 100
  // of the structure's 152 bytes.
  const Case cases[] = {
      {"no answer", -1, 0, "Boot Procedure: Failed to receive message from message queue"},
      {"failed answer", 0, sizeof(DYO_BOOT_INFO_REPLY), "Failed to get remote information"},
      {"short answer", 1, 100, "Error input size, expected: 152, actual: 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePartner partner([&c](const DYO_MSG& req) {
      // A negative result means silence, and records of any other command, the handshake among
      // them, are never answered.
      if (c.result < 0 || req.commandType != DYOCmdId(DYOCmd::BootAskRemoteInfo)) return;
      const DYO_BOOT_INFO_REPLY a = ActivePartnerAnswer();
      FakePartner::Reply(req, req.commandType, c.result, &a, c.size);
    });
    DYO_BOOT_INFO_REPLY got{};
    EXPECT_EQ(BootAskRemoteInformation(&got), -1);
    const std::string log = root_.Log();
    EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_NE(log.find("Boot Procedure: Failed to wait remote resp"), std::string::npos);
  }
}

// Without the boot flash's partition the identities cannot be written: the
// recovery stops before any notice reaches the partner.
TEST_F(BootAskRemote, RecoveryStopsBeforeTheNoticeWhenTheIdentitiesCannotBeWritten) {
  // A partner that takes records but never answers; seen staying 0 shows nothing was sent to it.
  FakePartner partner([](const DYO_MSG&) {});
  DYO_BOOT_INFO_REPLY reply = ActivePartnerAnswer();
  EXPECT_EQ(AutoRecoverToBePassive(&reply), -1);
  EXPECT_NE(root_.Log().find("Failed to be recovered by active"), std::string::npos);
  EXPECT_EQ(partner.seen.load(), 0);
}

// The success notice is sent again, as a new record, until the partner
// answers with success, at most three times.
TEST_F(BootAskRemote, RecoverySuccessNoticeIsTriedThreeTimes) {
  DYO_NODE_IDENTITY payload{};
  std::strcpy(payload.sn, kLocalSn);
  {
    // The enclosing block destroys this partner, joining its thread, before the next partner
    // starts reading the same queue.
    FakePartner silent([](const DYO_MSG&) {});
    EXPECT_FALSE(dyo::boot::NotifyPartnerRecovered(payload));
    // The partner's thread counts records on its own, so the count is polled until it reaches 3
    // (one fresh record per try).
    EXPECT_TRUE(dyo::testing::WaitFor([&] { return silent.seen.load() == 3; })) << silent.seen.load();
    EXPECT_NE(root_.Log().find("Retry count: 3, failed to wait remote to respond for auto recover success"),
              std::string::npos);
  }
  std::atomic<int> answered{0};
  // The first answer has result 0 and the second 1. The first try logs a failure and the second
  // succeeds, so exactly two records are answered.
  FakePartner partner([&answered](const DYO_MSG& req) {
    EXPECT_EQ(req.commandType, DYOCmdId(DYOCmd::AutoRecoverSuccess));
    EXPECT_EQ(req.dataSize, sizeof(DYO_NODE_IDENTITY));
    EXPECT_STREQ(req.processName, "AUTO_RECOVER_SUCCESS");
    FakePartner::Reply(req, req.commandType, answered++ == 0 ? 0 : 1, nullptr, 0);
  });
  EXPECT_TRUE(dyo::boot::NotifyPartnerRecovered(payload)) << root_.Log();
  EXPECT_EQ(answered.load(), 2);
  EXPECT_NE(root_.Log().find("Failed to get remote information"), std::string::npos);
}

}  // namespace
