/*
 * Tests the constraint store's get, set and clean calls in a temporary root where /var/lib/dyo
 * exists, the local serial is NODE0001, and ha.conf names NODE0001 as sn0 and PARTNER1 as sn1. The
 * cases cover the return codes for absent and present markers, keys that name a node's serial
 * rather than its side, refusals of bad node types, ids, values and buffers, a symlinked store
 * directory, and two forked writers racing on the store's lock.
 */
#include "core/constraint.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/dyo_types.h"
#include "core/testing/node_files.h"
#include "platform/testing/temp_root.h"

namespace {

// Read back whole through root_ to check the exact text the store leaves.
constexpr const char* kFile = "/var/lib/dyo/dyo.constraint";

class ConstraintTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.MakeDir("/var/lib/dyo");
    std::filesystem::permissions(root_.Path("/var/lib/dyo"), std::filesystem::perms(0744));
    node_.ReadyForRequests("NODE0001");
    node_.SetConf("sn0", "NODE0001");
    node_.SetConf("sn1", "PARTNER1");
  }
  // root_ comes first so it exists when node_ is built from it.
  dyo::testing::TempRoot root_;
  dyo::testing::NodeFiles node_{root_};
};

// Before any file exists, get returns 0 and leaves buf as it was, and clean returns 0. A size of 4
// exactly fits "yes" plus its NUL. Clean returns 1 only while a marker is set, and 0 once it is
// gone.
TEST_F(ConstraintTest, SetGetClean) {
  char buf[144] = "untouched";
  EXPECT_EQ(DYOGetConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_SWITCHOVER, buf, 4), 0);  // no file yet
  EXPECT_EQ(DYOCleanConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_SWITCHOVER), 0);
  EXPECT_STREQ(buf, "untouched");

  ASSERT_EQ(DYOSetConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_SWITCHOVER, "yes"), 0);
  ASSERT_EQ(DYOSetConstraint(DYO_NODE_REMOTE, DYO_CONSTRAINT_FAILED_SERVICES, "smb,nfs"), 0);
  EXPECT_EQ(DYOGetConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_SWITCHOVER, buf, 4), 1);
  EXPECT_STREQ(buf, "yes");
  EXPECT_EQ(DYOGetConstraint(DYO_NODE_REMOTE, DYO_CONSTRAINT_FAILED_SERVICES, buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "smb,nfs");
  EXPECT_EQ(DYOGetConstraint(DYO_NODE_REMOTE, DYO_CONSTRAINT_SWITCHOVER, buf, sizeof buf), 0);
  EXPECT_EQ(DYOGetConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_FAILED_SERVICES, buf, sizeof buf), 0);

  EXPECT_EQ(DYOCleanConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_SWITCHOVER), 1);
  EXPECT_EQ(DYOCleanConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_SWITCHOVER), 0);
  EXPECT_EQ(DYOGetConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_SWITCHOVER, buf, 4), 0);
  // Only the remote marker is left: its key joins the partner serial PARTNER1 with id 0
  // (FAILED_SERVICES), and its value is quoted on one line.
  EXPECT_EQ(root_.ReadFile(kFile), "PARTNER1_constraint_0=\"smb,nfs\"\n");
}

// The file travels with the system array from one active node to the other:
// what the old active set for itself is its partner's for the new one.
TEST_F(ConstraintTest, KeysNameTheNodeNotItsSide) {
  char buf[8] = {};
  ASSERT_EQ(DYOSetConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_SWITCHOVER, "yes"), 0);
  node_.SetSerial("PARTNER1");  // the other node, on the same files
  // As PARTNER1, the local key names PARTNER1 and finds nothing, while the remote key now names
  // NODE0001 and finds the marker set above.
  EXPECT_EQ(DYOGetConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_SWITCHOVER, buf, sizeof buf), 0);
  EXPECT_EQ(DYOGetConstraint(DYO_NODE_REMOTE, DYO_CONSTRAINT_SWITCHOVER, buf, sizeof buf), 1);
  EXPECT_EQ(DYOCleanConstraint(DYO_NODE_REMOTE, DYO_CONSTRAINT_SWITCHOVER), 1);
  node_.SetSerial("NODE0001");
  EXPECT_EQ(DYOGetConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_SWITCHOVER, buf, sizeof buf), 0);
}

// With ha.conf gone, the partner's serial cannot be found, so no key can be formed and both calls
// fail.
TEST_F(ConstraintTest, UnknownSerialIsRefused) {
  std::filesystem::remove(root_.Path("/usr/kivo/etc/kivodyo/ha.conf"));
  char buf[8] = {};
  EXPECT_LT(DYOSetConstraint(DYO_NODE_REMOTE, DYO_CONSTRAINT_SWITCHOVER, "yes"), 0);
  EXPECT_LT(DYOGetConstraint(DYO_NODE_REMOTE, DYO_CONSTRAINT_SWITCHOVER, buf, sizeof buf), 0);
}

TEST_F(ConstraintTest, Refusals) {
  char buf[8] = "keep";
  // int{} makes the list's element type int, even though it mixes an enum value with literals.
  for (int node_type : {int{DYO_NODE_HA}, 3, 0}) {
    EXPECT_LT(DYOSetConstraint(node_type, DYO_CONSTRAINT_SWITCHOVER, "yes"), 0);
    EXPECT_LT(DYOGetConstraint(node_type, DYO_CONSTRAINT_SWITCHOVER, buf, sizeof buf), 0);
    EXPECT_LT(DYOCleanConstraint(node_type, DYO_CONSTRAINT_SWITCHOVER), 0);
  }
  EXPECT_LT(DYOSetConstraint(DYO_NODE_LOCAL, 2, "yes"), 0);
  EXPECT_LT(DYOSetConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_SWITCHOVER, nullptr), 0);
  // Values that hold a CR or LF are refused. The get that follows returns 0, which shows that none
  // of them reached the file.
  EXPECT_LT(DYOSetConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_FAILED_SERVICES, "smb\nlocal_constraint_1=yes"),
            0);
  EXPECT_LT(DYOSetConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_FAILED_SERVICES, "smb\r"), 0);
  EXPECT_EQ(DYOGetConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_SWITCHOVER, buf, sizeof buf), 0);
  EXPECT_LT(DYOGetConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_SWITCHOVER, nullptr, 4), 0);

  ASSERT_EQ(DYOSetConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_FAILED_SERVICES, "a-long-list"), 0);
  // "a-long-list" needs 12 bytes, so a size of 4 fails and buf keeps "keep".
  EXPECT_LT(DYOGetConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_FAILED_SERVICES, buf, 4), 0);  // does not fit
  EXPECT_STREQ(buf, "keep");
}

// With /var/lib/dyo replaced by a directory symlink, set fails and nothing is created at the
// link's target.
TEST_F(ConstraintTest, DirectoryMustBeTrusted) {
  std::filesystem::remove_all(root_.Path("/var/lib/dyo"));
  root_.MakeDir("/elsewhere");
  std::filesystem::create_directory_symlink(root_.Path("/elsewhere"), root_.Path("/var/lib/dyo"));
  EXPECT_LT(DYOSetConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_SWITCHOVER, "yes"), 0);
  EXPECT_FALSE(root_.Exists("/elsewhere/dyo.constraint"));
}

// Two children write 15 rounds each to different keys of the same file, retrying failed sets and
// giving up after 100 failures. Afterwards each key must hold svc14, the last round, which shows
// that neither writer's rewrite dropped the other's line.
TEST_F(ConstraintTest, ConcurrentWritersKeepEachOthersMarks) {
  constexpr int kRounds = 15;
  pid_t children[2];
  for (int w = 0; w < 2; ++w) {
    children[w] = fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      const int node = w == 0 ? DYO_NODE_LOCAL : DYO_NODE_REMOTE;
      int failures = 0;
      for (int i = 0; i < kRounds; ++i) {
        const std::string value = "svc" + std::to_string(i);
        while (DYOSetConstraint(node, DYO_CONSTRAINT_FAILED_SERVICES, value.c_str()) != 0 &&
               ++failures < 100) {
        }
      }
      // _exit leaves the child without running atexit handlers or flushing stdio, so the parent
      // alone reports the test results.
      _exit(failures < 100 ? 0 : 1);
    }
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  char buf[32];
  const std::string last = "svc" + std::to_string(kRounds - 1);
  for (int node : {DYO_NODE_LOCAL, DYO_NODE_REMOTE}) {
    EXPECT_EQ(DYOGetConstraint(node, DYO_CONSTRAINT_FAILED_SERVICES, buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf), last);
  }
}

}  // namespace
