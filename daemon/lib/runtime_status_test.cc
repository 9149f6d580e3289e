// The runtime-status word: an operation or a health is written with the
// other half kept, and the read and write of the word wait for its lock, so
// that a health written beside a reload cannot bring back a cleared
// operation.
#include "daemon/lib/runtime_status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/lock_holder_testing.h"
#include "core/status_queries.h"
#include "core/testing/node_files.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::testing::LockHolder;
using dyo::testing::NodeFiles;
using dyo::testing::TempRoot;

TEST(RuntimeStatusWord, EachHalfKeepsTheOtherAndWaitsForTheWordsLock) {
  // At the system's own timings the lock is waited for long enough to see.
  TempRoot root(1.0);
  NodeFiles(root).StartManager();
  ASSERT_EQ(DYOSetRuntimeStatus(DYO_OP_TAKEOVER), 0);
  ASSERT_EQ(DYOSetRuntimeStatus(DYO_HEALTH_HEALTHY), 0);
  EXPECT_EQ(DYOGetOriginalRuntimeStatus(), int{DYO_OP_TAKEOVER} | int{DYO_HEALTH_HEALTHY});

  LockHolder holder(DYO_LOCK_RUNTIME_STATUS);
  ASSERT_TRUE(holder.taken());
  auto set = std::async(std::launch::async, [] { return DYOSetRuntimeStatus(DYO_OP_SWITCHOVER); });
  EXPECT_EQ(set.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
      << "the word was changed while another process held its lock";
  EXPECT_EQ(DYOGetOriginalRuntimeStatus(), int{DYO_OP_TAKEOVER} | int{DYO_HEALTH_HEALTHY});
  holder.Release();
  EXPECT_EQ(set.get(), 0);
  EXPECT_EQ(DYOGetOriginalRuntimeStatus(), int{DYO_OP_SWITCHOVER} | int{DYO_HEALTH_HEALTHY});
}

}  // namespace
