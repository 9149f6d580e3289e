/*
 * Checks that one StatusView picks up each store write without any refresh call, whether the write
 * goes through DYOSetHAStatus or edits the file directly.
 */
#include "daemon/lib/status_view.h"

#include <gtest/gtest.h>

#include "core/dyo_types.h"
#include "core/status_store.h"
#include "core/testing/node_files.h"
#include "platform/testing/temp_root.h"

namespace {

// The view reads the store again after every write, whoever makes it.
TEST(StatusView, SeesEveryWriteOfTheStore) {
  dyo::testing::TempRoot root;
  dyo::testing::NodeFiles node(root);
  node.StartManager();
  node.SetLocalRole(DYO_ROLE_PASSIVE);
  dyo::StatusView view;
  EXPECT_EQ(view.LocalRole(), DYO_ROLE_PASSIVE);
  // False before the key has been written.
  EXPECT_FALSE(view.RemoteAliveByNet());
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_REMOTE_ALIVE_BY_NET, "yes"), 0);
  EXPECT_TRUE(view.RemoteAliveByNet());
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_ROLE, "1"), 0);
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_ROLE, "4"), 0);
  ASSERT_EQ(DYOSetHAStatus(DYO_NODE_HA, DYO_STATUS_RUNTIME_STATUS, "34"), 0);
  // Three writes land before these reads, and each value reflects the last write of its own key.
  EXPECT_EQ(view.LocalRole(), DYO_ROLE_ACTIVE);
  EXPECT_EQ(view.RemoteRole(), DYO_ROLE_JUNIOR);
  EXPECT_EQ(view.RuntimeOperation(), DYO_OP_SWITCHOVER);
  // Written by hand, as another program might.
  node.SetStatus("is_remote_alive_by_expander_hb", "yes");
  EXPECT_TRUE(view.RemoteAliveByExpander());
}

}  // namespace
