/*
 * Tests the status store against files under a temporary root: reads and their presence and error
 * results, writes with their line format and the change flag, key removal, read-and-remove,
 * refusal of every locked call while another holder owns the status lock, and forked writers
 * racing on one file. Each test builds its own file text and checks the file bytes and the log
 * captured by the root. The change flag is checked after each group of calls to show which of them
 * raise it.
 */
#include "core/status_store.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/lock_holder_testing.h"
#include "platform/testing/temp_root.h"

namespace {

using dyo::testing::LockHolder;
using dyo::testing::TempRoot;

// Paths under the temporary root, the same ones the store uses.
constexpr const char* kStatusFile = "/tmp/dyo/ha.status";
constexpr const char* kChangeFlag = "/tmp/dyo/.dyo.status.changed";

class StatusStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { root_.MakeDir("/tmp/dyo"); }
  TempRoot root_;
};

TEST_F(StatusStoreTest, GetReportsPresenceAndKeepsBufferWhenAbsent) {
  // local_role appears twice: the read must return the first value, and an empty quoted value
  // still counts as present.
  root_.WriteFile(kStatusFile, "local_role=\"1\"\nlocal_host_IP=\"\"\nlocal_role=\"2\"\n");
  char buf[16] = "untouched";
  EXPECT_EQ(DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_ROLE, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "1");  // first occurrence
  EXPECT_EQ(DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_IP, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "");
  std::strcpy(buf, "untouched");
  // An absent key must leave the buffer's old text in place.
  EXPECT_EQ(DYOGetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_ROLE, buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "untouched");
}

TEST_F(StatusStoreTest, GetErrors) {
  // Nine characters do not fit an 8-byte buffer with its terminator.
  root_.WriteFile(kStatusFile, "local_host_version=\"1.2.3.4.5\"\n");
  char buf[8] = "keep";
  EXPECT_EQ(DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_VERSION, buf, sizeof buf), -1);  // too long
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_VERSION, nullptr, 8), -1);
  EXPECT_EQ(DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_VERSION, buf, 0), -1);
  EXPECT_EQ(DYOGetHAStatus(DYO_NODE_HA, DYO_STATUS_HOST_VERSION, buf, sizeof buf), -1);  // refused
  // With the file gone the read fails instead of reporting absent.
  std::remove(root_.Path(kStatusFile).c_str());
  EXPECT_EQ(DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_VERSION, buf, sizeof buf), -1);
  // The notice carries the key name and the library's error code.
  EXPECT_NE(root_.Log().find("Failed to get value of key (key:local_host_version error code:2304)"),
            std::string::npos);
}

TEST_F(StatusStoreTest, SetWritesQuotedAndRaisesTheFlag) {
  // A fresh root has no flag.
  EXPECT_EQ(DYOIsStatusChanged(), 0);
  EXPECT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_ROLE, "1"), 0);
  EXPECT_EQ(DYOSetHAStatus(DYO_NODE_HA, DYO_STATUS_RUNTIME_STATUS, "18"), 0);
  EXPECT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_ROLE, "2"), 0);
  // Rewriting local_role replaces its line in place, and a new key goes to the end.
  EXPECT_EQ(root_.ReadFile(kStatusFile), "local_role=\"2\"\nha_runtime_status=\"18\"\n");
  EXPECT_EQ(DYOIsStatusChanged(), 1);
  EXPECT_EQ(DYOCleanStatusChangeFlag(), 0);
  EXPECT_EQ(DYOIsStatusChanged(), 0);
  EXPECT_EQ(DYOCleanStatusChangeFlag(), -1);  // absent flag
  EXPECT_NE(root_.Log().find("Failed to clean status change flag"), std::string::npos);
  // Raising the flag directly works without any write.
  EXPECT_EQ(DYOSetHAStatusChangeFlag(), 0);
  EXPECT_TRUE(root_.Exists(kChangeFlag));
}

TEST_F(StatusStoreTest, SetRefusals) {
  root_.WriteFile(kStatusFile, "local_role=\"1\"\n");
  // Rows cover a key not allowed for the HA node, an unknown key id, a null value, and values with
  // LF or CR that would add a line; each must fail and leave the one line unchanged.
  const struct {
    int node_type, key_id;
    const char* value;
  } cases[] = {
      {DYO_NODE_HA, DYO_STATUS_ROLE, "2"},                          // refused key
      {DYO_NODE_LOCAL, 99, "2"},                                    // unknown key
      {DYO_NODE_LOCAL, DYO_STATUS_ROLE, nullptr},                   // no value
      {DYO_NODE_LOCAL, DYO_STATUS_ROLE, "2\"\nremote_role=\"1"},    // would add a line
      {DYO_NODE_LOCAL, DYO_STATUS_HOST_IP, "10.0.0.1\rlocal_x=1"},  // CR alike
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DYOSetHAStatus(c.node_type, c.key_id, c.value), -1) << c.key_id;
  }
  // Refusals write nothing and raise no flag.
  EXPECT_EQ(root_.ReadFile(kStatusFile), "local_role=\"1\"\n");
  EXPECT_EQ(DYOIsStatusChanged(), 0);
  const std::string log = root_.Log();
  EXPECT_NE(log.find("Failed to get key"), std::string::npos);
  EXPECT_NE(log.find("Failed to set value of key (key:local_role, value:(holds a line break))"),
            std::string::npos);
  // The log shows the placeholder, never the refused text.
  EXPECT_EQ(log.find("remote_role=\"1"), std::string::npos);  // refused text kept out of the log
}

TEST_F(StatusStoreTest, RemoveDropsEveryLineWithoutFlag) {
  // Two local_role lines: removal must drop both and keep the other key.
  root_.WriteFile(kStatusFile, "local_role=\"1\"\nremote_role=\"2\"\nlocal_role=\"4\"\n");
  EXPECT_EQ(DYORemoveHAStatus(DYO_NODE_LOCAL, DYO_STATUS_ROLE), 0);
  EXPECT_EQ(root_.ReadFile(kStatusFile), "remote_role=\"2\"\n");
  EXPECT_EQ(DYORemoveHAStatus(DYO_NODE_LOCAL, DYO_STATUS_ROLE), 0);  // absent
  EXPECT_EQ(DYORemoveHAStatus(DYO_NODE_HA, DYO_STATUS_ROLE), -1);    // refused
  EXPECT_EQ(DYOIsStatusChanged(), 0);
  std::remove(root_.Path(kStatusFile).c_str());
  EXPECT_EQ(DYORemoveHAStatus(DYO_NODE_REMOTE, DYO_STATUS_ROLE), -1);  // missing file
  // The missing-file failure is logged with the key name.
  EXPECT_NE(root_.Log().find("Failed to remove key, key:remote_role"), std::string::npos);
}

TEST_F(StatusStoreTest, GetAndRemoveConsumesOnce) {
  // The broadcast key belongs to the remote node; reading it with the local node type is refused.
  root_.WriteFile(kStatusFile, "broadcast_get_remote_SN=\"SN123\"\nlocal_role=\"1\"\n");
  char buf[32] = "";
  EXPECT_EQ(DYOGetAndRemoveHAStatus(DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_SN, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "SN123");
  EXPECT_EQ(root_.ReadFile(kStatusFile), "local_role=\"1\"\n");
  // The second call finds nothing because the first consumed the key.
  EXPECT_EQ(DYOGetAndRemoveHAStatus(DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_SN, buf, sizeof buf), 0);
  EXPECT_EQ(DYOGetAndRemoveHAStatus(DYO_NODE_LOCAL, DYO_STATUS_BROADCAST_GET_REMOTE_SN, buf, sizeof buf), -1);
  EXPECT_EQ(DYOGetAndRemoveHAStatus(DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_SN, nullptr, 4), -1);
  // A value too long for a 4-byte buffer fails the read, and the key must stay in the file.
  root_.WriteFile(kStatusFile, "broadcast_get_remote_SN=\"a-longer-serial\"\n");
  EXPECT_EQ(DYOGetAndRemoveHAStatus(DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_SN, buf, 4), -1);
  EXPECT_EQ(root_.ReadFile(kStatusFile), "broadcast_get_remote_SN=\"a-longer-serial\"\n");  // kept
  // The failed read logs the node type and key id as numbers.
  EXPECT_NE(root_.Log().find("Failed to get ha.status key, role 4, key 37"), std::string::npos);
  // Read-and-remove never raises the change flag.
  EXPECT_EQ(DYOIsStatusChanged(), 0);
}

TEST_F(StatusStoreTest, HeldLockFailsEveryWriterAndLeavesTheFile) {
  const std::string before = "local_role=\"1\"\nbroadcast_get_remote_SN=\"SN\"\n";
  root_.WriteFile(kStatusFile, before);
  // LockHolder takes DYO_LOCK_HA_STATUS from the test, so every call below that needs the lock
  // must give up.
  LockHolder holder(DYO_LOCK_HA_STATUS);
  ASSERT_TRUE(holder.taken());
  char buf[16];
  EXPECT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_ROLE, "2"), -1);
  EXPECT_EQ(DYORemoveHAStatus(DYO_NODE_LOCAL, DYO_STATUS_ROLE), -1);
  EXPECT_EQ(DYOGetAndRemoveHAStatus(DYO_NODE_REMOTE, DYO_STATUS_BROADCAST_GET_REMOTE_SN, buf, sizeof buf),
            -1);
  // An empty record; with the lock held both sync calls must return -1.
  DYO_SYNC_STATUS record{};
  EXPECT_EQ(DYOGetSyncHAStatus(DYO_NODE_LOCAL, &record), -1);
  EXPECT_EQ(DYOSetSyncHAStatus(DYO_NODE_REMOTE, &record), -1);
  // No call may touch the file or the flag while the lock is held.
  EXPECT_EQ(root_.ReadFile(kStatusFile), before);
  EXPECT_EQ(DYOIsStatusChanged(), 0);
  EXPECT_NE(root_.Log().find("Failed to get filelock"), std::string::npos);
  EXPECT_NE(root_.Log().find("Failed to get file lock for ha.status"), std::string::npos);
  // After release a write succeeds, so the failures came from the held lock.
  holder.Release();
  EXPECT_EQ(DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_ROLE, "2"), 0);
}

// Several processes rewrite the store at once, each its own keys, many times;
// the status lock must keep every rewrite from dropping another's change.
TEST(StatusStoreConcurrencyTest, ConcurrentWritersLoseNoUpdate) {
  TempRoot root(0.001);
  root.MakeDir("/tmp/dyo");
  // Each writer owns three HA keys no other writer touches, so after all rounds every key must
  // hold its own writer's last value.
  const std::vector<std::vector<int>> keys_of_writer = {
      {DYO_STATUS_IS_REMOTE_ALIVE_BY_NET, DYO_STATUS_IS_NET_STATUS_CHANGED, DYO_STATUS_CURRENT_COMM_IP},
      {DYO_STATUS_IS_REMOTE_ALIVE_BY_EXPANDER_HB, DYO_STATUS_IS_TORMD_READY, DYO_STATUS_INSTALL_STATUS},
      {DYO_STATUS_SERVICE_CHANGED, DYO_STATUS_NET_LINK_CHANGED, DYO_STATUS_VOLUME_STATUS_CHANGED},
      {DYO_STATUS_IS_REMOTE_HANDLER_READY, DYO_STATUS_IS_LOCAL_HANDLER_READY, DYO_STATUS_SYSTEM_DISK_LIST},
  };
  constexpr int kRounds = 20;
  std::vector<pid_t> children;
  for (size_t w = 0; w < keys_of_writer.size(); ++w) {
    // Each writer is a separate process, so the writers meet only through the status file lock.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int status = 0;
      for (int round = 0; round < kRounds; ++round) {
        for (int key : keys_of_writer[w]) {
          // Values such as "2-19" name the writer and round, so a lost update shows up as an older
          // round or a missing key.
          const std::string value = std::to_string(w) + "-" + std::to_string(round);
          // A write may time out on a busy lock (reported, not lost): try again.
          int tries = 0;
          // A failed set leaves the key unchanged, so retrying the same value is enough; after 200
          // failed tries the child gives up and reports 1.
          while (DYOSetHAStatus(DYO_NODE_HA, key, value.c_str()) != 0) {
            if (++tries == 200) status = 1;
            if (tries >= 200) break;
          }
        }
      }
      // _exit skips atexit handlers and static destructors, so the forked copy of the test process
      // does not run them.
      _exit(status);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // Each child must exit normally with 0, meaning no key ran out of tries.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // After every child has exited, each key must hold round kRounds - 1 of its own writer.
  for (size_t w = 0; w < keys_of_writer.size(); ++w) {
    for (int key : keys_of_writer[w]) {
      char buf[32] = "";
      EXPECT_EQ(DYOGetHAStatus(DYO_NODE_HA, key, buf, sizeof buf), 1) << key;
      EXPECT_EQ(std::string(buf), std::to_string(w) + "-" + std::to_string(kRounds - 1)) << key;
    }
  }
}

}  // namespace
