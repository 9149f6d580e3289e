/*
 * Tests PeerIntake on frames really sealed with DYOEncryptMsgNet under a node key placed in a
 * temporary root. Connection stands for one connection child: an intake over a SharedReplayWindow.
 * The tests cover single delivery per frame, delivery across connections in a forked child, the
 * age rules for partner and local stamps, rate-limited logging, and records that fail earlier
 * checks. Log contents are read back from the root to check what was reported.
 */
#include "daemon/lib/peer_intake.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <vector>

#include "messaging/link_key_testing.h"
#include "messaging/msg_crypt.h"
#include "node/command_table.h"
#include "platform/testing/temp_root.h"
#include "platform/timings.h"

namespace dyo::comm {
namespace {

constexpr char kLocal[] = "LOCAL0001";
constexpr char kRemote[] = "REMOTE002";
const int64_t kMaxAge = timing::kPeerRecordMaxAge.count();

DYO_MSG Record(int isRequest, const char* sn, DYOCmd command, int64_t sendTime) {
  DYO_MSG m{};
  m.msgIdn = (int64_t{1} << 20) | 4242;
  m.isRequest = isRequest;
  std::strncpy(m.sn, sn, sizeof m.sn - 1);
  m.commandType = DYOCmdId(command);
  m.sendTime = sendTime;
  return m;
}

std::vector<uint8_t> Seal(const DYO_MSG& m) {
  std::vector<uint8_t> frame(DYO_FRAME_SIZE);
  EXPECT_EQ(DYOEncryptMsgNet(&m, frame.data()), 0);
  return frame;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character past each hit, so overlapping hits are counted too.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A connection child's intake over the node's shared window.
struct Connection {
  // A fresh Connection still sees tags stored by an earlier one, as the fork test shows, so the
  // window's state outlives the object.
  SharedReplayWindow window{16, 4};
  PeerIntake intake{kLocal, kRemote, window};
  int Take(const std::vector<uint8_t>& frame, int64_t now) {
    DYO_MSG msg{};
    return intake.Take(frame.data(), &msg, now);
  }
};

class PeerIntakeTest : public ::testing::Test {
 protected:
  PeerIntakeTest() {
    root_.MakeDir("/tmp/dyo");
    link::GiveNodeKey(root_);
  }
  testing::TempRoot root_{1.0};  // the repeat log's interval unscaled
  const int64_t now_ = static_cast<int64_t>(time(nullptr));
};

TEST_F(PeerIntakeTest, ARecordRunsOnceHoweverOftenItsFrameComes) {
  struct Case {
    const char* name;
    DYO_MSG msg;
    int queue;
  };
  const Case cases[] = {
      {"partner request", Record(1, kRemote, DYOCmd::TakeOver, now_), DYO_QUEUE_MGR_REQUEST},
      {"network heartbeat", Record(1, kRemote, DYOCmd::NetHeartbeat, now_), DYO_QUEUE_HEARTBEAT},
      {"reply to our request", Record(0, kLocal, DYOCmd::TakeOver, now_ - 1), DYO_QUEUE_FROM_REMOTE},
  };
  for (const auto& c : cases) {
    Connection conn;
    const auto frame = Seal(c.msg);
    EXPECT_EQ(conn.Take(frame, now_), c.queue) << c.name;
    // The same bytes carry the same tag, so the second delivery is a repeat.
    EXPECT_EQ(conn.Take(frame, now_), 0) << c.name;
    // The same record sealed again (a resend) is new.
    EXPECT_EQ(conn.Take(Seal(c.msg), now_), c.queue) << c.name;
  }
  const std::string log = root_.Log();
  EXPECT_NE(log.find("Dropped a repeated record from the partner link (sn REMOTE002, command " +
                     std::to_string(DYOCmdId(DYOCmd::TakeOver))),
            std::string::npos)
      << log;
}

TEST_F(PeerIntakeTest, AFrameTakenOnOneConnectionIsARepeatOnAnother) {
  const auto frame = Seal(Record(1, kRemote, DYOCmd::TakeOver, now_));
  {
    Connection first;
    // The first connection is gone before the fork, so the child can only find the tag through the
    // shared window.
    ASSERT_EQ(first.Take(frame, now_), DYO_QUEUE_MGR_REQUEST);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Connection second;
    // The exit status carries the queue; 0 means the record was dropped.
    _exit(second.Take(frame, now_));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the second connection routed the record again";
}

TEST_F(PeerIntakeTest, StaleRecordsAreDropped) {
  Connection conn;
  // The first record of an empty window, then the partner's newest.
  ASSERT_EQ(conn.Take(Seal(Record(1, kRemote, DYOCmd::NetHeartbeat, now_ - kMaxAge)), now_),
            DYO_QUEUE_HEARTBEAT);
  // This makes now_ + 50 the partner's newest stamp, so the cutoff becomes now_ + 50 - kMaxAge.
  // The next record, one below it, is refused, and the one exactly at it is taken.
  ASSERT_EQ(conn.Take(Seal(Record(1, kRemote, DYOCmd::NetHeartbeat, now_ + 50)), now_), DYO_QUEUE_HEARTBEAT);
  EXPECT_EQ(conn.Take(Seal(Record(1, kRemote, DYOCmd::TakeOver, now_ + 49 - kMaxAge)), now_), 0);
  EXPECT_EQ(conn.Take(Seal(Record(1, kRemote, DYOCmd::TakeOver, now_ + 50 - kMaxAge)), now_),
            DYO_QUEUE_MGR_REQUEST);
  // A reply is measured against `now`: now_ - kMaxAge - 1 falls below now_ - kMaxAge and is stale.
  EXPECT_EQ(conn.Take(Seal(Record(0, kLocal, DYOCmd::TakeOver, now_ - kMaxAge - 1)), now_), 0);
  const std::string log = root_.Log();
  // Two stale drops happen, but only the first falls outside the log interval.
  EXPECT_EQ(Count(log, "Dropped a stale record from the partner link"), 1u)
      << "the second drop falls within the log interval:\n"
      << log;
}

TEST_F(PeerIntakeTest, RepeatsAreLoggedAtABoundedRate) {
  Connection conn;
  const auto frame = Seal(Record(1, kRemote, DYOCmd::TakeOver, now_));
  ASSERT_EQ(conn.Take(frame, now_), DYO_QUEUE_MGR_REQUEST);
  // Fifty repeats in a row produce one report line.
  for (int i = 0; i < 50; ++i) ASSERT_EQ(conn.Take(frame, now_), 0);
  EXPECT_EQ(Count(root_.Log(), "Dropped a repeated record"), 1u);
}

TEST_F(PeerIntakeTest, RecordsFailingTheOtherChecksNeverEnterTheWindow) {
  Connection conn;
  // A request carrying our serial is refused by direction; its tag is not
  // kept, and the damaged frame does not open at all.
  const auto wrong_way = Seal(Record(1, kLocal, DYOCmd::TakeOver, now_));
  EXPECT_EQ(conn.Take(wrong_way, now_), 0);
  auto damaged = Seal(Record(1, kRemote, DYOCmd::TakeOver, now_));
  // Flipping one bit makes the frame fail to open.
  damaged[DYO_FRAME_SIZE / 2] ^= 1;
  EXPECT_EQ(conn.Take(damaged, now_), 0);
  // Neither drop reaches LogRefused, so no replay report appears.
  EXPECT_EQ(Count(root_.Log(), "Dropped a"), 0u);
}

}  // namespace
}  // namespace dyo::comm
