/*
 * Tests DYOGetStatusKey against expected strings and refusal logs. A case table covers each scope
 * with accepted and refused node types. A sweep then checks that every key id resolves for at
 * least one of HA, local and remote.
 */
#include "core/status_keys.h"

#include <gtest/gtest.h>

#include <string>

#include "core/dyo_types.h"
#include "platform/testing/temp_root.h"

namespace {

// One lookup: the node type and key id passed, and either the expected string or, when key is
// nullptr, words that the log must contain.
struct KeyCase {
  int node_type;
  int key_id;
  const char* key;      // nullptr: refused
  const char* refusal;  // words logged when refused
};

TEST(StatusKeyTest, ResolvesAndRefusesByNodeType) {
  // The rows cover each scope from both sides, per-node keys for local, remote and other type
  // values, and out-of-range ids on both ends of the table.
  const KeyCase cases[] = {
      {DYO_NODE_LOCAL, DYO_STATUS_ROLE, "local_role", nullptr},
      {DYO_NODE_REMOTE, DYO_STATUS_ROLE, "remote_role", nullptr},
      {3, DYO_STATUS_ROLE, "remote_role", nullptr},  // anything but 1 and 2 is the remote form
      {0, DYO_STATUS_HOST_IP, "remote_host_IP", nullptr},
      {DYO_NODE_HA, DYO_STATUS_ROLE, nullptr, "Error: Get ha role on status role"},
      {DYO_NODE_HA, DYO_STATUS_HOST_IF_SPEED, nullptr, "Error: Get ha role on status host IP"},
      {DYO_NODE_HA, DYO_STATUS_FAILED_INTERFACES, nullptr, "Error: Get ha failed inerface role on ha.status"},
      {DYO_NODE_HA, DYO_STATUS_FAILED_HARDWARE, nullptr, "Error: Get ha failed hardware role on ha.status"},
      {DYO_NODE_HA, DYO_STATUS_IF_HAS_STATIC_IP, nullptr, "ERROR: Get is status ip on non-ha role"},
      {DYO_NODE_HA, DYO_STATUS_ALL_INTERFACES_FAILED, nullptr, "ERROR: Get all failed status on ha role"},
      {DYO_NODE_HA, DYO_STATUS_BLOCKING_TASKS, nullptr, "ERROR: Get boot errors status on ha role"},
      {DYO_NODE_LOCAL, DYO_STATUS_BLOCKING_TASKS, "blocking_tasks_local", nullptr},
      {DYO_NODE_REMOTE, DYO_STATUS_BLOCKING_TASKS, "blocking_tasks_remote", nullptr},
      {DYO_NODE_LOCAL, DYO_STATUS_IS_THE_THIRD_HOST, "is_local_the_third_host", nullptr},
      {DYO_NODE_HA, DYO_STATUS_RUNTIME_STATUS, "ha_runtime_status", nullptr},
      {DYO_NODE_LOCAL, DYO_STATUS_RUNTIME_STATUS, nullptr, "Error: Get ha role on ha runtime status"},
      {DYO_NODE_REMOTE, DYO_STATUS_ENC_LINK_STATUS, nullptr, "Error: Get ha role on status enc_list"},
      {DYO_NODE_LOCAL, DYO_STATUS_HEALTHY_STATUS, nullptr, "Error: get no ha-role on healthy status"},
      {DYO_NODE_REMOTE, DYO_STATUS_SHOULD_ADJUSTING_SYSTEM_RAID, nullptr,
       "Error: get error node type on adjusting system raid: 4"},
      {DYO_NODE_LOCAL, DYO_STATUS_FAILED_ENC_HARDWARE, nullptr,
       "Error, get none-ha role for enc hardware failed information"},
      {DYO_NODE_HA, DYO_STATUS_MONITOR_SERVICE_STATUS, "monitor_service_status", nullptr},
      {DYO_NODE_LOCAL, DYO_STATUS_MONITOR_SERVICE_STATUS, "monitor_service_status", nullptr},
      {DYO_NODE_REMOTE, DYO_STATUS_MONITOR_SERVICE_STATUS, nullptr,
       "Error: Get ha role on status - service status"},
      {DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_DYO_IP, "broadcast_get_remote_dyo_ip", nullptr},
      {DYO_NODE_HA, DYO_STATUS_BROADCAST_GET_REMOTE_DYO_IP, nullptr,
       "Error: get non remote-role on broadcast ip"},
      {DYO_NODE_LOCAL, DYO_STATUS_BROADCAST_GET_REMOTE_DYO_IP_LIST, nullptr,
       "Error: get non remote-role on broadcast dyo ips"},
      {DYO_NODE_LOCAL, DYO_STATUS_BROADCAST_GET_REMOTE_SN, nullptr,
       "Error: get non remote-role on broadcast SN"},
      {DYO_NODE_LOCAL, DYO_STATUS_IS_TORMD_READY, "is_tormd_ready", nullptr},
      {DYO_NODE_REMOTE, DYO_STATUS_INSTALL_STATUS, "InstallStatus", nullptr},
      {DYO_NODE_HA, DYO_STATUS_SYSTEM_DISK_LIST, "system_disk_list", nullptr},
      {DYO_NODE_HA, -1, nullptr, "Error key (-1)"},
      {DYO_NODE_HA, 44, nullptr, "Error key (44)"},
  };
  for (const KeyCase& c : cases) {
    // A fresh TempRoot for each case captures only that lookup's log, so a success can be checked
    // to log nothing.
    dyo::testing::TempRoot root;
    const char* key = DYOGetStatusKey(c.node_type, c.key_id);
    const std::string where = "node " + std::to_string(c.node_type) + " key " + std::to_string(c.key_id);
    if (c.key == nullptr) {
      EXPECT_EQ(key, nullptr) << where;
      // The words are searched for as a substring, so the check holds whatever else the log line
      // carries.
      EXPECT_NE(root.Log().find(c.refusal), std::string::npos) << where << ": " << root.Log();
    } else {
      // ASSERT ends the test before EXPECT_STREQ could compare a null pointer.
      ASSERT_NE(key, nullptr) << where;
      EXPECT_STREQ(key, c.key) << where;
      EXPECT_EQ(root.Log(), "") << where;
    }
  }
}

// Catches a row whose scope admits none of the three node types. Each id is tried with HA, local
// and remote, and any non-null result passes.
TEST(StatusKeyTest, EveryKeyResolvesForSomeNodeType) {
  for (int id = 0; id <= DYO_STATUS_BLOCKING_TASKS; ++id) {
    dyo::testing::TempRoot root;  // keeps the refusals out of the test output
    // || stops at the first hit, so a later call runs only after an earlier refusal. The refusals'
    // logs go to the temporary root.
    const bool any = DYOGetStatusKey(DYO_NODE_HA, id) != nullptr ||
                     DYOGetStatusKey(DYO_NODE_LOCAL, id) != nullptr ||
                     DYOGetStatusKey(DYO_NODE_REMOTE, id) != nullptr;
    EXPECT_TRUE(any) << id;
  }
}

}  // namespace
