/*
 * Tests the C status queries against a real ha.status under a temporary root: the fixture creates
 * the run directory, each case replaces the whole file text through Status, and both the query
 * results and the log captured by the root are checked. Most tests are tables of stored text and
 * expected results, with the stored value named in each failure message. Cases run in order inside
 * a test, so each relies on Status fully replacing the previous file.
 */
#include "core/status_queries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/dyo_types.h"
#include "platform/testing/temp_root.h"

namespace {

class StatusQueriesTest : public ::testing::Test {
 protected:
  // Without the run directory the IfRunning queries and DYOIsRemoteAlive would treat the manager
  // as stopped.
  void SetUp() override { root_.MakeDir("/tmp/dyo"); }
  // Writes the whole file, so keys from an earlier case never linger.
  void Status(const std::string& text) { root_.WriteFile("/tmp/dyo/ha.status", text); }
  dyo::testing::TempRoot root_;
};

TEST_F(StatusQueriesTest, RuntimeStatusDecodes) {
  // Each row gives the stored text, the expected raw byte, its health and operation, and whether
  // the operation is takeover, switchover or failover; "98" is 0x62, healthy with failover, and
  // the absent, non-numeric and above-255 rows all fall back to byte 1.
  const struct {
    const char* stored;  // nullptr: key absent
    int byte, health, op;
    bool moving;
  } cases[] = {
      {"98", 0x62, DYO_HEALTH_HEALTHY, DYO_OP_FAILOVER, true},
      {"50", 0x32, DYO_HEALTH_HEALTHY, DYO_OP_UPGRADE, false},
      {"18", 0x12, DYO_HEALTH_HEALTHY, DYO_OP_TAKEOVER, true},
      {"36", 0x24, DYO_HEALTH_ERROR, DYO_OP_SWITCHOVER, true},
      {"1", 0x01, DYO_HEALTH_UNKNOWN, DYO_OP_NONE, false},
      {nullptr, 0x01, DYO_HEALTH_UNKNOWN, DYO_OP_NONE, false},
      {"abc", 0x01, DYO_HEALTH_UNKNOWN, DYO_OP_NONE, false},
      {"300", 0x01, DYO_HEALTH_UNKNOWN, DYO_OP_NONE, false},
  };
  for (const auto& c : cases) {
    // An empty file gives the absent-key case.
    Status(c.stored != nullptr ? std::string("ha_runtime_status=\"") + c.stored + "\"\n" : "");
    const std::string where = c.stored != nullptr ? c.stored : "(absent)";
    EXPECT_EQ(DYOGetOriginalRuntimeStatus(), c.byte) << where;
    const uint64_t pair = DYOGetRuntimeStatus();
    EXPECT_EQ(DYO_RUNTIME_PAIR_HEALTH(pair), c.health) << where;
    EXPECT_EQ(DYO_RUNTIME_PAIR_OP(pair), c.op) << where;
    // Checks the exact packing too: health in the low 32 bits, operation in the high 32.
    EXPECT_EQ(pair, static_cast<uint64_t>(c.health) | (static_cast<uint64_t>(c.op) << 32)) << where;
    EXPECT_EQ(DYOIsNowSwitchoverFailoverTakeover(pair), c.moving ? 1 : 0) << where;
  }
  // The fallback rows must have logged the notice.
  EXPECT_NE(root_.Log().find("Failed to read ha runtime status"), std::string::npos);
}

TEST_F(StatusQueriesTest, RolesAndBootStage) {
  // Stored numbers are the DYO_* values the checks below expect: 1 active, 2 passive, 3 done.
  Status("local_role=\"1\"\nremote_role=\"2\"\nlocal_boot_stage=\"3\"\n");
  EXPECT_EQ(DYOGetLocalRole(), DYO_ROLE_ACTIVE);
  EXPECT_EQ(DYOGetRemoteRole(), DYO_ROLE_PASSIVE);
  EXPECT_EQ(DYOGetLocalBootStage(), DYO_BOOT_STAGE_DONE);
  EXPECT_EQ(DYOGetLocalRoleIfRunning(), DYO_ROLE_ACTIVE);
  EXPECT_EQ(DYOGetRemoteRoleIfRunning(), DYO_ROLE_PASSIVE);
  // Emptying the file makes each query fall back to unknown and log its own message.
  Status("");
  EXPECT_EQ(DYOGetLocalRole(), DYO_ROLE_UNKNOWN);
  EXPECT_EQ(DYOGetRemoteRole(), DYO_ROLE_UNKNOWN);
  EXPECT_EQ(DYOGetLocalBootStage(), DYO_BOOT_STAGE_UNKNOWN);
  const std::string log = root_.Log();
  EXPECT_NE(log.find("Failed to get role from ha status"), std::string::npos);
  EXPECT_NE(log.find("Failed to get remote status"), std::string::npos);
  EXPECT_NE(log.find("Failed to get boot status"), std::string::npos);
}

TEST_F(StatusQueriesTest, FlagsReadYesInAnyCase) {
  const struct {
    const char* key;
    int (*query)(void);
  } flags[] = {
      {"is_net_status_changed", DYOIsNetStatusChanged},
      {"is_tormd_ready", DYOIsTormdReady},
      {"is_remote_alive_by_net", DYOIsRemoteAliveByNet},
      {"is_remote_alive_by_expander_hb", DYOIsRemoteAliveByExpanderHB},
      {"is_local_handler_ready", DYOIsLocalHandlerReady},
      {"is_remote_handler_ready", DYOIsRemoteHandlerReady},
  };
  // Upper-case YES must count, while "no" and an absent key both give 0.
  for (const auto& f : flags) {
    Status(std::string(f.key) + "=\"YES\"\n");
    EXPECT_EQ(f.query(), 1) << f.key;
    Status(std::string(f.key) + "=\"no\"\n");
    EXPECT_EQ(f.query(), 0) << f.key;
    Status("");
    EXPECT_EQ(f.query(), 0) << f.key;
  }
}

TEST_F(StatusQueriesTest, RemoteBootDoneMask) {
  // 5 has bit 2 set, so it is not done; the absent key gives 255 from the mask query and 0 from
  // the done query.
  const struct {
    const char* stored;
    int mask;
    bool done;
  } cases[] = {{"1", 1, true}, {"3", 3, true}, {"5", 5, false}, {"0", 0, false}, {nullptr, 255, false}};
  for (const auto& c : cases) {
    Status(c.stored != nullptr ? std::string("remote_boot_done_status=\"") + c.stored + "\"\n" : "");
    EXPECT_EQ(DYOGetRemoteBootDoneStatus(), c.mask);
    EXPECT_EQ(DYOIsRemoteBootDone(), c.done ? 1 : 0);
  }
  // Only the absent row logs these two messages.
  EXPECT_NE(root_.Log().find("Error: remote boot done status is unknown"), std::string::npos);
  EXPECT_NE(root_.Log().find("Failed to get remote_boot_done_status from ha status"), std::string::npos);
}

TEST_F(StatusQueriesTest, CombinedQueriesNeedBothFacts) {
  const struct {
    const char* text;
    // The last two rows tell the combined queries apart: without the handler flag only
    // boot-and-comm can hold, and mask 3 passes the boot test where 5 fails it.
    int handler_and_comm, boot_and_comm;
  } cases[] = {
      {"is_remote_handler_ready=\"yes\"\nis_remote_alive_by_net=\"yes\"\nremote_boot_done_status=\"1\"\n", 1,
       1},
      {"is_remote_handler_ready=\"yes\"\nremote_boot_done_status=\"1\"\n", 0, 0},
      {"is_remote_alive_by_net=\"yes\"\nremote_boot_done_status=\"5\"\n", 0, 0},
      {"is_remote_alive_by_net=\"yes\"\nremote_boot_done_status=\"3\"\n", 0, 1},
  };
  for (const auto& c : cases) {
    Status(c.text);
    EXPECT_EQ(DYOIsRemoteHandlerReadyAndCommNormal(), c.handler_and_comm) << c.text;
    EXPECT_EQ(DYOIsRemoteBootDoneAndCommNormal(), c.boot_and_comm) << c.text;
  }
}

TEST_F(StatusQueriesTest, RemoteAlive) {
  const struct {
    const char* text;
    // alive starts at 7 so the -1 rows can show it was left untouched.
    int rc, alive;
  } cases[] = {
      {"is_remote_alive_by_expander_hb=\"yes\"\n", 0, 1},
      {"is_remote_alive_by_expander_hb=\"no\"\nis_remote_alive_by_net=\"Yes\"\n", 0, 1},
      {"is_remote_alive_by_expander_hb=\"no\"\nis_remote_alive_by_net=\"no\"\n", 0, 0},
      {"is_remote_alive_by_net=\"yes\"\n", -1, 7},               // heartbeat key unreadable
      {"is_remote_alive_by_expander_hb=\"unknown!\"\n", -1, 7},  // too long for 8 bytes
  };
  for (const auto& c : cases) {
    Status(c.text);
    int alive = 7;
    EXPECT_EQ(DYOIsRemoteAlive(&alive), c.rc) << c.text;
    EXPECT_EQ(alive, c.alive) << c.text;
  }
  // A null pointer fails before any file read.
  EXPECT_EQ(DYOIsRemoteAlive(nullptr), -1);
}

TEST_F(StatusQueriesTest, NothingRunsWithoutTheRunDirectory) {
  Status("local_role=\"1\"\nremote_role=\"2\"\nis_remote_alive_by_expander_hb=\"yes\"\n");
  EXPECT_EQ(DYOIsManagerRunning(), 1);
  // Removing the run directory (and ha.status inside it) makes the manager count as stopped; the
  // IfRunning queries then give unknown and DYOIsRemoteAlive returns -1 with alive still 7.
  std::filesystem::remove_all(root_.Path("/tmp/dyo"));
  EXPECT_EQ(DYOIsManagerRunning(), 0);
  EXPECT_EQ(DYOGetLocalRoleIfRunning(), DYO_ROLE_UNKNOWN);
  EXPECT_EQ(DYOGetRemoteRoleIfRunning(), DYO_ROLE_UNKNOWN);
  int alive = 7;
  EXPECT_EQ(DYOIsRemoteAlive(&alive), -1);
  EXPECT_EQ(alive, 7);
}

}  // namespace
