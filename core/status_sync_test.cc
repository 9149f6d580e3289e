/*
 * Checks the sync record's round trip between two node roots kept under one temporary directory:
 * the active node fills a record from its status file, the passive node stores it, and the tests
 * read back which keys land in which node's view. ActAs repoints DYO_ROOT, so every status call
 * made after it reads and writes that node's ha.status. Further cases check that unreadable keys
 * leave fields as they were, that the partner's view is taken only when the receiver is passive
 * and the sender active, and that received text is stripped before it reaches the file.
 */
#include "core/status_sync.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "core/status_store.h"
#include "platform/testing/temp_root.h"

namespace {

// Relative to a node's root; StatusOf prefixes it with "/active" or "/passive".
constexpr const char* kStatusFile = "/tmp/dyo/ha.status";

// Two nodes' roots side by side inside one test root; DYO_ROOT is pointed at
// the node the test acts as.
class StatusSyncTest : public ::testing::Test {
 protected:
  // Both status directories must exist before a test writes a status file into either of them.
  void SetUp() override {
    root_.MakeDir("/active/tmp/dyo");
    root_.MakeDir("/passive/tmp/dyo");
  }
  // Overwrite is on, so a test can switch from the active node to the passive one partway through.
  void ActAs(const char* node) { setenv("DYO_ROOT", (root_.dir() + "/" + node).c_str(), 1); }
  std::string StatusOf(const char* node) { return root_.ReadFile(std::string("/") + node + kStatusFile); }
  // A read that does not return 1 gives "(absent)", so a missing key is told apart from a key
  // stored as an empty string.
  std::string Get(int node_type, int key_id) {
    char buf[1024] = "";
    return DYOGetHAStatus(node_type, key_id, buf, sizeof buf) == 1 ? buf : "(absent)";
  }

  dyo::testing::TempRoot root_;
};

// This file gives the node role 1, under which Get also fills the partner-side fields: the
// failed_remote_* keys, blocking_tasks_remote and the HA node's monitored_if_no_static_ip.
TEST_F(StatusSyncTest, ActiveViewBecomesThePassivesRemoteView) {
  root_.WriteFile("/active/tmp/dyo/ha.status",
                  "local_role=\"1\"\n"
                  "local_host_dyo_IP=\"169.254.1.1\"\n"
                  "local_host_IP=\"10.0.0.1\"\n"
                  "local_host_ifname=\"eth0,eth1\"\n"
                  "local_host_dyo_ifname=\"eth9\"\n"
                  "local_host_if_speed=\"1000\"\n"
                  "local_host_version=\"7.1-42\"\n"
                  "failed_local_hardware=\"fan1\"\n"
                  "local_if_has_static_ip=\"eth0\"\n"
                  "local_host_if_status=\"eth0:up\"\n"
                  "failed_remote_services=\"smb,nfs\"\n"
                  "failed_remote_interfaces=\"eth1\"\n"
                  "blocking_tasks_remote=\"scrub\"\n"
                  "monitored_if_no_static_ip=\"eth2\"\n");
  ActAs("active");
  DYO_SYNC_STATUS record;
  std::memset(&record, 0x5A, sizeof record);  // whatever the caller's memory held
  ASSERT_EQ(DYOGetSyncHAStatus(DYO_NODE_LOCAL, &record), 0);
  EXPECT_STREQ(record.hostDyoIp, "169.254.1.1");
  EXPECT_STREQ(record.hostIfname, "eth0,eth1");
  EXPECT_STREQ(record.failedServices, "smb,nfs");
  EXPECT_STREQ(record.blockingTasks, "scrub");
  EXPECT_STREQ(record.monitoredIfNoStaticIp, "eth2");
  // The role comes from local_role as a number, not as text.
  EXPECT_EQ(record.role, 1);
  // Filled fields are zero behind their text (nothing of the caller's memory travels).
  for (size_t i = std::strlen(record.hostIp); i < sizeof record.hostIp; ++i) ASSERT_EQ(record.hostIp[i], 0);

  // The passive file holds only its own role; the record's own facts go under the remote node, and
  // the partner's view of this node goes under the local node.
  root_.WriteFile("/passive/tmp/dyo/ha.status", "local_role=\"2\"\n");
  ActAs("passive");
  ASSERT_EQ(DYOSetSyncHAStatus(DYO_NODE_REMOTE, &record), 0);
  EXPECT_EQ(Get(DYO_NODE_REMOTE, DYO_STATUS_ROLE), "1");
  EXPECT_EQ(Get(DYO_NODE_REMOTE, DYO_STATUS_HOST_DYO_IP), "169.254.1.1");
  EXPECT_EQ(Get(DYO_NODE_REMOTE, DYO_STATUS_HOST_IP), "10.0.0.1");
  EXPECT_EQ(Get(DYO_NODE_REMOTE, DYO_STATUS_HOST_IFNAME), "eth0,eth1");
  EXPECT_EQ(Get(DYO_NODE_REMOTE, DYO_STATUS_HOST_DYO_IFNAME), "eth9");
  EXPECT_EQ(Get(DYO_NODE_REMOTE, DYO_STATUS_HOST_IF_SPEED), "1000");
  EXPECT_EQ(Get(DYO_NODE_REMOTE, DYO_STATUS_HOST_VERSION), "7.1-42");
  EXPECT_EQ(Get(DYO_NODE_REMOTE, DYO_STATUS_FAILED_HARDWARE), "fan1");
  EXPECT_EQ(Get(DYO_NODE_REMOTE, DYO_STATUS_IF_HAS_STATIC_IP), "eth0");
  EXPECT_EQ(Get(DYO_NODE_REMOTE, DYO_STATUS_HOST_IF_STATUS), "eth0:up");
  EXPECT_EQ(Get(DYO_NODE_LOCAL, DYO_STATUS_FAILED_SERVICES), "smb,nfs");
  EXPECT_EQ(Get(DYO_NODE_LOCAL, DYO_STATUS_FAILED_INTERFACES), "eth1");
  EXPECT_EQ(Get(DYO_NODE_LOCAL, DYO_STATUS_BLOCKING_TASKS), "scrub");
  EXPECT_EQ(Get(DYO_NODE_HA, DYO_STATUS_MONITORED_IF_NO_STATIC_IP), "eth2");
  // The record's role is written only under the remote node, so the receiver's local role stays
  // "2".
  EXPECT_EQ(Get(DYO_NODE_LOCAL, DYO_STATUS_ROLE), "2");
  EXPECT_EQ(DYOIsStatusChanged(), 0);  // a stored record raises no flag
}

// The passive node's file holds failed_remote_services and local_host_if_status, yet they are not
// sent, because that branch needs an active local role.
TEST_F(StatusSyncTest, PassiveSendsOnlyItsOwnFacts) {
  root_.WriteFile("/passive/tmp/dyo/ha.status",
                  "local_role=\"2\"\nlocal_host_IP=\"10.0.0.2\"\nfailed_remote_services=\"smb\"\n"
                  "local_host_if_status=\"eth0:up\"\n");
  ActAs("passive");
  DYO_SYNC_STATUS record{};
  std::strcpy(record.hostVersion, "kept");
  ASSERT_EQ(DYOGetSyncHAStatus(DYO_NODE_LOCAL, &record), 0);
  EXPECT_STREQ(record.hostIp, "10.0.0.2");
  EXPECT_STREQ(record.hostVersion, "kept");  // absent key: field as it was
  EXPECT_STREQ(record.failedServices, "");
  EXPECT_STREQ(record.hostIfStatus, "");
  EXPECT_EQ(record.role, 2);
  // A null record is refused before the lock is taken.
  EXPECT_EQ(DYOGetSyncHAStatus(DYO_NODE_LOCAL, nullptr), -1);
}

// First the sender claims role 2, so only its own facts are stored; then the same record with role
// 1 also brings in the partner's view.
TEST_F(StatusSyncTest, ReceiverTakesThePartnersViewOnlyWhenPassiveAndPartnerActive) {
  DYO_SYNC_STATUS record{};
  std::strcpy(record.hostIfStatus, "eth0:up");
  std::strcpy(record.failedServices, "smb");
  record.role = 2;  // the sender is not active
  root_.WriteFile("/passive/tmp/dyo/ha.status", "local_role=\"2\"\nblocking_tasks_local=\"mine\"\n");
  ActAs("passive");
  ASSERT_EQ(DYOSetSyncHAStatus(DYO_NODE_REMOTE, &record), 0);
  EXPECT_EQ(Get(DYO_NODE_LOCAL, DYO_STATUS_FAILED_SERVICES), "(absent)");
  EXPECT_EQ(Get(DYO_NODE_REMOTE, DYO_STATUS_HOST_IF_STATUS), "(absent)");

  record.role = 1;  // active sender with no blocking tasks: the local key stays
  ASSERT_EQ(DYOSetSyncHAStatus(DYO_NODE_REMOTE, &record), 0);
  EXPECT_EQ(Get(DYO_NODE_LOCAL, DYO_STATUS_FAILED_SERVICES), "smb");
  // The record's blockingTasks is empty, so the key is not written and the receiver's earlier
  // value "mine" survives.
  EXPECT_EQ(Get(DYO_NODE_LOCAL, DYO_STATUS_BLOCKING_TASKS), "mine");
  EXPECT_EQ(DYOSetSyncHAStatus(DYO_NODE_REMOTE, nullptr), -1);
}

// The stored text is cut to fit its field, and characters that would end a value or start a new
// line are removed.
TEST_F(StatusSyncTest, ReceivedFieldsAreBoundedAndCannotAddKeys) {
  root_.WriteFile("/passive/tmp/dyo/ha.status", "local_role=\"2\"\n");
  ActAs("passive");
  DYO_SYNC_STATUS record{};
  std::memset(record.hostDyoIp, 'A', sizeof record.hostDyoIp);  // no NUL within its width
  record.role = 1;
  const DYO_SYNC_STATUS sent = record;
  ASSERT_EQ(DYOSetSyncHAStatus(DYO_NODE_REMOTE, &record), 0);
  // CleanField terminates within the width, so 180 'A' bytes become a stored value of 179 'A's.
  EXPECT_EQ(Get(DYO_NODE_REMOTE, DYO_STATUS_HOST_DYO_IP), std::string(sizeof record.hostDyoIp - 1, 'A'));
  EXPECT_EQ(std::memcmp(&sent, &record, sizeof record), 0);  // the caller's record is untouched

  // Quotes, line breaks and other control characters are dropped, so a
  // received text stays inside its own value.
  DYO_SYNC_STATUS hostile{};
  // Without cleaning, the quote and line break would end the value and write a second local_role
  // line into the receiver's file.
  std::strcpy(hostile.hostDyoIp, "1.2.3.4\"\nlocal_role=\"1");
  std::strcpy(hostile.hostIfname, "eth0' x='1\teth1\x7f");
  std::strcpy(hostile.failedServices, "smb\r\n`reboot`");
  hostile.role = 1;
  ASSERT_EQ(DYOSetSyncHAStatus(DYO_NODE_REMOTE, &hostile), 0);
  EXPECT_EQ(Get(DYO_NODE_REMOTE, DYO_STATUS_HOST_DYO_IP), "1.2.3.4local_role=1");
  EXPECT_EQ(Get(DYO_NODE_REMOTE, DYO_STATUS_HOST_IFNAME), "eth0 x=1eth1");
  EXPECT_EQ(Get(DYO_NODE_LOCAL, DYO_STATUS_FAILED_SERVICES), "smbreboot");
  // The injected text did not become a key: the receiver's own role is still "2".
  EXPECT_EQ(Get(DYO_NODE_LOCAL, DYO_STATUS_ROLE), "2");
  const std::string status = StatusOf("passive");
  EXPECT_EQ(status.find('\t'), std::string::npos);
  // The whole received text ends up inside one quoted value on one line.
  EXPECT_NE(status.find("remote_host_dyo_IP=\"1.2.3.4local_role=1\"\n"), std::string::npos) << status;
}

}  // namespace
