// The expander heartbeat between the two nodes of one chassis: each node's
// writer makes the other read it alive; a writer that stops, or a board
// whose SAS path is cut, reads as lost on the other side once the expander's
// timer runs out, and as alive again when it comes back.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/testing/temp_root.h"
#include "sim/node_pair_testing.h"

namespace dyo::sim {
namespace {

using namespace std::chrono_literals;
using testing::WaitFor;

class HeartbeatScenario : public NodePairScenario {
 protected:
  // What node `board` reads of its partner's heartbeat.
  std::string Reads(int board) { return Call(Node(board), "heartbeat-read"); }
  bool ReadsEventually(int board, const std::string& value, std::chrono::milliseconds limit = 5s) {
    return WaitFor([&] { return Reads(board) == value + "\n"; }, limit);
  }
};

TEST_F(HeartbeatScenario, WritersMakeEachOtherAliveAndAStoppedWriterIsLostWithinTheTimer) {
  // Before any writer runs, neither board has refreshed its heartbeat.
  EXPECT_EQ(Reads(0), "0\n");
  EXPECT_EQ(Reads(1), "0\n");
  const pid_t writer_a = Start(A(), "heartbeat-writer");
  const pid_t writer_b = Start(B(), "heartbeat-writer");
  ASSERT_GT(writer_a, 0);
  ASSERT_GT(writer_b, 0);
  EXPECT_TRUE(ReadsEventually(0, "1"));
  EXPECT_TRUE(ReadsEventually(1, "1"));

  A().Stop(writer_a);
  // The timer is 10 s at a twentieth (0.5 s); lost within a few timers even
  // on a loaded machine (each read starts a program in the host).
  EXPECT_TRUE(ReadsEventually(1, "0", 3s));
  EXPECT_EQ(Reads(0), "1\n") << "B's writer still runs";

  const pid_t again = Start(A(), "heartbeat-writer");
  ASSERT_GT(again, 0);
  EXPECT_TRUE(ReadsEventually(1, "1"));
}

TEST_F(HeartbeatScenario, ACutSasPathIsLostOnTheOtherSideAndComesBack) {
  ASSERT_GT(Start(A(), "heartbeat-writer"), 0);
  ASSERT_GT(Start(B(), "heartbeat-writer"), 0);
  ASSERT_TRUE(ReadsEventually(0, "1"));
  ASSERT_TRUE(ReadsEventually(1, "1"));

  std::string why;
  ASSERT_TRUE(chassis::SetSasPath(chassis_dir_, 1, false, &why)) << why;
  EXPECT_TRUE(ReadsEventually(0, "0", 2s));
  // B no longer reaches any enclosure: nothing to read.
  EXPECT_EQ(Reads(1), "-1\n");

  ASSERT_TRUE(chassis::SetSasPath(chassis_dir_, 1, true, &why)) << why;
  EXPECT_TRUE(ReadsEventually(0, "1"));
  EXPECT_TRUE(ReadsEventually(1, "1"));
}

}  // namespace
}  // namespace dyo::sim
