// The pending recovery of a partner: taken once by its own success notice,
// and ended by its watcher when no notice came within the bound.
#include "node/recover_pending.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "core/testing/node_files.h"
#include "daemon/lib/runtime_status.h"
#include "platform/testing/temp_root.h"

namespace dyo::recover {
namespace {

using testing::NodeFiles;
using testing::TempRoot;

class PendingRecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override { node_.StartManager(); }
  // The bound becomes a fraction of a second while `fast`.
  void Fast(bool fast) { setenv("DYO_TIME_SCALE", fast ? "0.0001" : "0.01", 1); }
  int Operation() const { return DYOGetOriginalRuntimeStatus() & DYO_RUNTIME_OP_MASK; }

  TempRoot root_;
  NodeFiles node_{root_};
};

TEST_F(PendingRecoveryTest, TakenOnceAndOnlyForItsNode) {
  EXPECT_FALSE(TakePendingRecovery("NODEB0001"));
  ASSERT_TRUE(RecordPendingRecovery("NODEB0001"));
  EXPECT_FALSE(TakePendingRecovery("NODEC0001"));
  EXPECT_FALSE(TakePendingRecovery(""));
  EXPECT_TRUE(TakePendingRecovery("NODEB0001"));
  EXPECT_FALSE(TakePendingRecovery("NODEB0001"));
  // A newer decision replaces the older one.
  ASSERT_TRUE(RecordPendingRecovery("NODEB0001"));
  ASSERT_TRUE(RecordPendingRecovery("NODEC0001"));
  EXPECT_FALSE(TakePendingRecovery("NODEB0001"));
  EXPECT_TRUE(TakePendingRecovery("NODEC0001"));
  // A serial that cannot be recorded as one word.
  for (const char* bad : {"", "NODE B", "NODE\"B", "NODE\nB"})
    EXPECT_FALSE(RecordPendingRecovery(bad)) << bad;
}

// A recovery whose partner never reports back ends at its deadline: the
// recover operation goes, so failover is possible again.
TEST_F(PendingRecoveryTest, OverdueRecoveryEndsTheRecoverOperation) {
  Fast(true);
  ASSERT_EQ(DYOSetRuntimeStatus(DYO_OP_RECOVER), 0);
  const auto pending = RecordPendingRecovery("NODEB0001");
  ASSERT_TRUE(pending);
  EXPECT_TRUE(EndRecoveryWhenOverdue(*pending));
  EXPECT_EQ(Operation(), DYO_OP_NONE);
  EXPECT_FALSE(TakePendingRecovery("NODEB0001"));
  EXPECT_NE(root_.Log().find("No success notice from NODEB0001"), std::string::npos);
}

TEST_F(PendingRecoveryTest, ReportedOrReplacedRecoveryIsLeftAlone) {
  Fast(true);
  ASSERT_EQ(DYOSetRuntimeStatus(DYO_OP_RECOVER), 0);
  auto pending = RecordPendingRecovery("NODEB0001");
  ASSERT_TRUE(pending);
  ASSERT_TRUE(TakePendingRecovery("NODEB0001"));
  EXPECT_FALSE(EndRecoveryWhenOverdue(*pending));
  EXPECT_EQ(Operation(), DYO_OP_RECOVER);

  pending = RecordPendingRecovery("NODEB0001");
  ASSERT_TRUE(pending);
  Fast(false);
  ASSERT_TRUE(RecordPendingRecovery("NODEB0001"));  // a new decision, a later deadline
  EXPECT_FALSE(EndRecoveryWhenOverdue(*pending));
  EXPECT_EQ(Operation(), DYO_OP_RECOVER);
  EXPECT_TRUE(TakePendingRecovery("NODEB0001"));
}

}  // namespace
}  // namespace dyo::recover
