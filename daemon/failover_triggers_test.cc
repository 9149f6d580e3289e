// The failover and takeover triggers, called the way the request threads call
// them, with the partner's channels and the disk counts played by the test and
// the records they send read off the real queues.
#include "daemon/failover_triggers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/constraint.h"
#include "core/dyo_types.h"
#include "core/testing/node_files.h"
#include "daemon/state_controller.h"
#include "daemon/trigger_probes.h"
#include "messaging/msg_queue.h"
#include "node/command_table.h"
#include "platform/clock.h"
#include "platform/testing/ipc_namespace.h"
#include "platform/testing/temp_root.h"
#include "platform/timings.h"

namespace {

using dyo::testing::NodeFiles;
using dyo::testing::TempRoot;

constexpr char kLocalSn[] = "LOCAL0001";
constexpr char kRemoteSn[] = "REMOTE0001";

std::unique_ptr<DYO_MSG> Record(DYOCmd cmd, const char* sn, const void* data = nullptr, uint32_t size = 0) {
  auto m = std::make_unique<DYO_MSG>();
  m->msgIdn = 77;
  m->isRequest = 1;
  m->commandType = DYOCmdId(cmd);
  std::strncpy(m->sn, sn, sizeof m->sn - 1);
  if (size > 0) std::memcpy(m->data, data, size);
  m->dataSize = size;
  return m;
}

std::unique_ptr<DYO_MSG> Heartbeat(uint32_t now, uint32_t before, const char* sn = kLocalSn) {
  const uint32_t bits[2] = {now, before};
  return Record(DYOCmd::HeartbeatStatusChanged, sn, bits, sizeof bits);
}

// The first record of `cmd` on `queue` within `limit` (nominal, scaled);
// records of other commands are dropped.
bool Take(int queue, DYOCmd cmd, DYO_MSG* out, dyo::Duration limit) {
  const auto end =
      dyo::MonotonicNow() + std::chrono::duration_cast<std::chrono::nanoseconds>(dyo::Scaled(limit));
  do {
    if (DYOReceiveMsgFromQueueWithTimeLimit(queue, out, 0, 1) == DYO_MSG_TEXT_SIZE &&
        out->commandType == DYOCmdId(cmd))
      return true;
  } while (dyo::MonotonicNow() < end);
  return false;
}

// A record of `cmd` waiting on `queue` now.
bool Queued(int queue, DYOCmd cmd) {
  auto m = std::make_unique<DYO_MSG>();
  return Take(queue, cmd, m.get(), dyo::Duration(0));
}

// The partner's channels and both nodes' disk counts.
struct FakeHardware {
  std::atomic<int> expander{0};
  std::atomic<int> net{0};
  std::atomic<int> expanderReads{0};
  std::atomic<int> refreshes{0};
  std::atomic<int> localDisks{0};
  std::mutex mutex;
  std::deque<int> remoteDisks;  // one per read; the last one stays

  void Install() {
    dyo::trig::Probes& p = dyo::trig::P();
    p.expanderHeartbeat = [this] {
      ++expanderReads;
      return expander.load();
    };
    p.aliveByNet = [this] { return net.load(); };
    p.refreshBothSides = [this] {
      ++refreshes;
      return 0;
    };
    p.readHost = [this](int node, DYO_ENC_LIST_INFO* r) {
      std::lock_guard<std::mutex> lock(mutex);
      if (node == DYO_NODE_LOCAL) {
        r->usedDisk = localDisks;
      } else {
        r->usedDisk = remoteDisks.front();
        if (remoteDisks.size() > 1) remoteDisks.pop_front();
      }
      return 0;
    };
  }
};

class Triggers : public ::testing::Test {
 protected:
  void SetUp() override {
    DYO_REQUIRE_PRIVATE_IPC();
    node_.ReadyForRequests(kLocalSn);
    node_.SetConf("sn0", kLocalSn);
    node_.SetConf("sn1", kRemoteSn);
    root_.MakeDir("/var/lib/dyo");
    node_.SetStatus("remote_role", std::to_string(DYO_ROLE_ACTIVE));
    SetOp(DYO_OP_NONE);
    DYORemoveAllDYOMsgQueues();
    dyo::sc::StateControllerInit();
    saved_ = dyo::trig::P();
    hw_.Install();
  }
  void TearDown() override {
    dyo::trig::P() = saved_;
    DYORemoveAllDYOMsgQueues();
  }
  void SetOp(int op) const { node_.SetStatus("ha_runtime_status", std::to_string(op | DYO_HEALTH_HEALTHY)); }
  bool Logged(const std::string& text) const { return root_.Log().find(text) != std::string::npos; }
  // How often `text` was logged so far.
  size_t Count(const std::string& text) const {
    const std::string log = root_.Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
    return n;
  }
  // Whether lock group 1 (the role moves) is free now: takes and frees it.
  bool MoveGroupFree() const {
    auto probe = Record(DYOCmd::TakeOver, kLocalSn);
    probe->msgIdn = 991;
    if (MsgStateControllerLockCmd(probe.get()) != 0) return false;
    EXPECT_EQ(MsgStateControllerUnlockCmd(probe.get()), 0);
    return true;
  }

  // Whether a FailOver was handed to the handlers; when so, its result is
  // played back as the response thread would (the group is freed) and the
  // marker removed.
  bool FailedOver() {
    auto m = std::make_unique<DYO_MSG>();
    if (!Take(DYO_QUEUE_LOCAL_HANDLER, DYOCmd::FailOver, m.get(), dyo::Duration(0))) return false;
    m->isRequest = 0;
    EXPECT_EQ(MsgStateControllerUnlockCmd(m.get()), 0);
    EXPECT_TRUE(root_.Exists("/.dyo_fail_over"));
    std::remove(root_.Path("/.dyo_fail_over").c_str());
    return true;
  }

  TempRoot root_;
  NodeFiles node_{root_};
  FakeHardware hw_;
  dyo::trig::Probes saved_;
};

// ---- Heartbeat change: the takeover decision ----

class HeartbeatChange : public Triggers {
 protected:
  void SetUp() override {
    Triggers::SetUp();
    node_.SetLocalRole(DYO_ROLE_PASSIVE);
  }
};

TEST_F(HeartbeatChange, NoTakeOverCases) {
  struct Case {
    const char* name;
    int op;
    int expander;    // what the expander read shows now
    int net;         // alive by network now
    const char* sn;  // origin of the record
    int rc;
    const char* logged;
  };
  const Case cases[] = {
      {"upgrading", DYO_OP_UPGRADE, 0, 0, kLocalSn, 0, "Now is upgrading, not to fail over"},
      {"expander still sees the partner", DYO_OP_NONE, 1, 0, kLocalSn, 0, "Detected the expander heartbeat."},
      {"expander read fails", DYO_OP_NONE, -1, 0, kLocalSn, -1,
       "Failed to check if remote is available by expander heartbeat"},
      {"stale record: the network sees the partner", DYO_OP_NONE, 0, 1, kLocalSn, 0, "Remote is seen again"},
      {"record from the partner", DYO_OP_NONE, 0, 0, kRemoteSn, -1,
       "Refused a heartbeat change sent by the partner"},
      {"own takeover running", DYO_OP_TAKEOVER, 0, 0, kLocalSn, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetOp(c.op);
    hw_.expander = c.expander;
    hw_.net = c.net;
    EXPECT_EQ(HandleRemoteHeartbeatStatusChanged(Heartbeat(0, 3, c.sn).get()), c.rc);
    EXPECT_FALSE(Queued(DYO_QUEUE_MGR_REQUEST, DYOCmd::TakeOver));
    if (c.logged != nullptr) {
      EXPECT_TRUE(Logged(c.logged));
    }
  }
  EXPECT_FALSE(Logged("Trigger takeover because remote are all lost."));
}

// Runs the handler on its own thread (it waits for TakeOver's result) and
// answers the TakeOver it asks for.
TEST_F(HeartbeatChange, LostPartnerTakesOverAndWaitsForTheResult) {
  for (const int op : {DYO_OP_NONE, DYO_OP_SWITCHOVER, DYO_OP_FAILOVER}) {
    SCOPED_TRACE(op);
    // The partner's switchover or failover marked this node too before it
    // went away: it must not stop the takeover.
    SetOp(op);
    std::atomic<bool> done{false};
    std::atomic<int> rc{99};
    std::thread handler([&] {
      rc = HandleRemoteHeartbeatStatusChanged(Heartbeat(0, 3).get());
      done = true;
    });
    auto takeOver = std::make_unique<DYO_MSG>();
    const bool asked =
        Take(DYO_QUEUE_MGR_REQUEST, DYOCmd::TakeOver, takeOver.get(), std::chrono::seconds(60));
    if (!asked) {
      handler.join();
      FAIL() << root_.Log();
    }
    EXPECT_EQ(takeOver->waitResponse, 1);
    EXPECT_STREQ(takeOver->sn, kLocalSn);
    // Well past the client's default wait, the request has not been failed
    // back (which would free lock group 1 while the takeover runs).
    auto other = std::make_unique<DYO_MSG>();
    EXPECT_FALSE(Take(DYO_QUEUE_MGR_REQUEST, DYOCmd::MaintainStateCtrlLock, other.get(),
                      dyo::timing::kMgrReplyTimeout * 2));
    EXPECT_FALSE(done);
    takeOver->isRequest = 0;
    takeOver->result = 1;
    ASSERT_EQ(DYOSendMsgToQueue(DYO_QUEUE_LOCAL_REPLY, takeOver.get()), 0);
    handler.join();
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(Logged("Trigger takeover because remote are all lost."));
  }
}

TEST_F(HeartbeatChange, SecondTakeOverRefusedWhileGroupHeld) {
  auto first = Record(DYOCmd::TakeOver, kLocalSn);
  ASSERT_EQ(MsgStateControllerLockCmd(first.get()), 0);
  EXPECT_FALSE(MoveGroupFree()) << "a TakeOver while one runs";
  EXPECT_EQ(DYOTriggerFaileover("Space Crash"), -1) << "nor a failover";
  first->isRequest = 0;
  EXPECT_EQ(MsgStateControllerUnlockCmd(first.get()), 0) << "the handler's own result frees it";
  EXPECT_TRUE(MoveGroupFree());
}

// ---- Lock groups: a command of each node at once ----

// Both nodes refresh their inventories at once: each node's inventory group
// is held by its own command, which waits on the partner, while the
// partner's command asks for it. The active node refuses the partner's
// command at once; the passive node, and an active node whose group another
// command of the partner holds, wait for the group as usual (here in vain:
// the holder stays). Either way the group stays with its holder.
TEST_F(Triggers, PartnerCommandFindsItsGroupHeld) {
  struct Case {
    const char* name;
    int role;
    const char* holder;  // origin of the command that holds the group
    bool refused;        // refused without waiting for the group
  };
  const Case cases[] = {
      {"active, held by its own command", DYO_ROLE_ACTIVE, kLocalSn, true},
      {"active, held by the partner's", DYO_ROLE_ACTIVE, kRemoteSn, false},
      {"passive, held by its own command", DYO_ROLE_PASSIVE, kLocalSn, false},
  };
  constexpr char kRefused[] = "Refused command 26 of the partner";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node_.SetLocalRole(c.role);
    auto held = Record(DYOCmd::UpdateHWInfo, c.holder);
    held->msgIdn = 1;
    ASSERT_EQ(MsgStateControllerLockCmd(held.get()), 0);
    auto partners = Record(DYOCmd::UpdateHWInfo, kRemoteSn);
    partners->msgIdn = 2;
    const size_t refusedBefore = Count(kRefused);
    EXPECT_EQ(MsgStateControllerLockCmd(partners.get()), -1);
    EXPECT_EQ(Count(kRefused) - refusedBefore, c.refused ? 1u : 0u);
    held->isRequest = 0;
    EXPECT_EQ(MsgStateControllerUnlockCmd(held.get()), 0) << "the holder's result frees the group";
    ASSERT_EQ(MsgStateControllerLockCmd(partners.get()), 0) << "the partner's command gets it then";
    partners->isRequest = 0;
    EXPECT_EQ(MsgStateControllerUnlockCmd(partners.get()), 0);
  }
}

// ---- DYOTriggerFaileover ----

TEST_F(Triggers, FailoverRefusedDuringMoveOrAfterFailedOne) {
  node_.SetLocalRole(DYO_ROLE_ACTIVE);
  SetOp(DYO_OP_SWITCHOVER);
  EXPECT_EQ(DYOTriggerFaileover("Space Crash"), 1);
  SetOp(DYO_OP_NONE);
  ASSERT_EQ(DYOSetConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_SWITCHOVER, "yes"), 0);
  EXPECT_EQ(DYOTriggerFaileover("Space Crash"), 1);
  EXPECT_TRUE(Logged("Local has failed to failover once. Stop failover by constraint"));
  EXPECT_FALSE(FailedOver());
  EXPECT_FALSE(root_.Exists("/.dyo_fail_over"));
  EXPECT_TRUE(MoveGroupFree()) << "a refused failover leaves the group free";
}

TEST_F(Triggers, FailoverMarksAndHandsOver) {
  node_.SetLocalRole(DYO_ROLE_ACTIVE);
  EXPECT_EQ(DYOTriggerFaileover(nullptr), 0);
  EXPECT_TRUE(Logged("Error: NULL value of failover reason"));
  EXPECT_NE(root_.ReadFile("/.dyo_fail_over").find(kLocalSn), std::string::npos);
  auto m = std::make_unique<DYO_MSG>();
  ASSERT_TRUE(Take(DYO_QUEUE_LOCAL_HANDLER, DYOCmd::FailOver, m.get(), std::chrono::seconds(1)));
  EXPECT_EQ(m->isRequest, 1);
  EXPECT_EQ(m->waitResponse, 1);
  EXPECT_STREQ(m->sn, kLocalSn);
  EXPECT_FALSE(MoveGroupFree()) << "held until the FailOver handler's result";
  m->isRequest = 0;
  EXPECT_EQ(MsgStateControllerUnlockCmd(m.get()), 0);
}

TEST_F(Triggers, FailoverWithoutPartnerSerialCleansUp) {
  node_.SetLocalRole(DYO_ROLE_ACTIVE);
  root_.WriteFile("/usr/kivo/etc/kivodyo/ha.conf", "sn0=\"LOCAL0001\"\n");
  EXPECT_EQ(DYOTriggerFaileover("Space Crash"), -1);
  EXPECT_FALSE(root_.Exists("/.dyo_fail_over"));
  EXPECT_FALSE(FailedOver());
  EXPECT_TRUE(MoveGroupFree());
}

// ---- Volume crash ----

class VolumeCrash : public Triggers {
 protected:
  void SetUp() override {
    Triggers::SetUp();
    node_.SetLocalRole(DYO_ROLE_ACTIVE);
  }
  void Remote(std::initializer_list<int> counts) {
    std::lock_guard<std::mutex> lock(hw_.mutex);
    hw_.remoteDisks.assign(counts);
  }
};

TEST_F(VolumeCrash, FourObservationsTriggerSpaceCrash) {
  hw_.expander = 1;
  hw_.localDisks = 2;
  Remote({4});
  EXPECT_EQ(HandleVolumeCrash(Record(DYOCmd::VolumeCrash, kLocalSn).get()), 0);
  EXPECT_EQ(hw_.refreshes, 4);
  EXPECT_TRUE(Logged("Remote see more volume disks than local (4 > 2)"));
  EXPECT_TRUE(FailedOver());
  EXPECT_EQ(node_.Status("volume_status_changed"), "<absent>") << "the flag was taken";
}

TEST_F(VolumeCrash, DifferenceGoneAtOneObservation) {
  hw_.expander = 1;
  hw_.localDisks = 2;
  Remote({4, 4, 2, 4});
  EXPECT_EQ(HandleVolumeCrash(Record(DYOCmd::VolumeCrash, kLocalSn).get()), 0);
  EXPECT_EQ(hw_.refreshes, 3);
  EXPECT_FALSE(FailedOver());
}

// An active node that lost its SAS path cannot read the expander; a partner
// alive by network that sees more disks still takes the role.
TEST_F(VolumeCrash, PartnerAliveByNetworkWhenExpanderUnreadable) {
  struct Case {
    const char* name;
    int expander;
    int net;
    bool failover;
  };
  const Case cases[] = {
      {"read fails, network alive", -1, 1, true},
      {"reads nothing, network alive", 0, 1, true},
      {"partner gone", 0, 0, false},
      {"read fails, network gone", -1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hw_.expander = c.expander;
    hw_.net = c.net;
    hw_.localDisks = 0;
    Remote({6});
    EXPECT_EQ(HandleVolumeCrash(Record(DYOCmd::VolumeCrash, kLocalSn).get()), 0);
    EXPECT_EQ(FailedOver(), c.failover);
    if (!c.failover) {
      EXPECT_TRUE(Logged("Volume crash are detected, But the remote is not alive."));
    }
  }
}

TEST_F(VolumeCrash, OnlyHealthDuringMove) {
  SetOp(DYO_OP_FAILOVER);
  hw_.expander = 1;
  Remote({6});
  EXPECT_EQ(HandleVolumeCrash(Record(DYOCmd::VolumeCrash, kLocalSn).get()), 0);
  EXPECT_EQ(hw_.refreshes, 0);
  EXPECT_FALSE(FailedOver());
}

// ---- Network link change ----

class NetLink : public Triggers {
 protected:
  void SetUp() override {
    Triggers::SetUp();
    node_.SetLocalRole(DYO_ROLE_ACTIVE);
    // Three configured and monitored interfaces; the heartbeat link is not
    // monitored.
    node_.SetConf("monitor_if", "no,yes,yes,yes,no,no,no,no,no");
    node_.SetStatus("local_host_ifname", "eth0,eth1,eth2");
    node_.SetStatus("local_if_has_static_ip", "yes,yes,yes");
    hw_.expander = 1;
    hw_.net = 1;
  }
  // Handles a change carrying this node's list; the partner's list is known.
  int Change(const char* local, const char* remote) {
    node_.SetStatus("remote_host_if_status", remote);
    auto m = Record(DYOCmd::NetLinkChanged, kLocalSn, local, static_cast<uint32_t>(std::strlen(local)));
    return HandleNetLinkChanged(m.get());
  }
};

TEST_F(NetLink, LostCounts) {
  struct Case {
    const char* name;
    const char* local;
    const char* remote;
    bool failover;
    int evaluations;
  };
  const Case cases[] = {
      {"all lost here, one on the partner", "yes,no,no,no", "yes,yes,no,yes", true, 4},
      {"some lost here, none on the partner", "yes,yes,no,yes", "no,yes,yes,yes", true, 4},
      {"the same on both", "yes,no,no,no", "yes,no,no,no", false, 1},
      {"one each", "yes,no,yes,yes", "yes,yes,no,yes", false, 1},
      {"nothing lost", "yes,yes,yes,yes", "yes,yes,yes,yes", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hw_.expanderReads = 0;
    EXPECT_EQ(Change(c.local, c.remote), 0);
    EXPECT_EQ(hw_.expanderReads, c.evaluations);
    EXPECT_EQ(FailedOver(), c.failover);
  }
  EXPECT_TRUE(Logged("Trigger failover because net link lost 3 3 1"));
}

TEST_F(NetLink, PublishesFailedInterfaces) {
  EXPECT_EQ(Change("yes,no,no,no", "yes,no,no,no"), 0);
  EXPECT_EQ(node_.Status("failed_local_interfaces"), "eth0,eth1,eth2");
  EXPECT_EQ(node_.Status("failed_remote_interfaces"), "eth0,eth1,eth2");
  EXPECT_EQ(node_.Status("local_host_if_status"), "yes,no,no,no") << "the sender's list is kept";
  EXPECT_EQ(Change("yes,yes,no,yes", "yes,yes,yes,yes"), 0);
  EXPECT_EQ(node_.Status("failed_local_interfaces"), "eth1");
}

TEST_F(NetLink, UnknownPartnerNeverFailsOver) {
  hw_.expander = 0;
  EXPECT_EQ(Change("yes,no,no,no", "yes,yes,yes,yes"), 0);
  EXPECT_TRUE(Logged("Unknow remote link data"));
  EXPECT_FALSE(FailedOver());
}

TEST_F(NetLink, RefusedOffActive) {
  node_.SetLocalRole(DYO_ROLE_PASSIVE);
  EXPECT_EQ(Change("yes,no,no,no", "yes,yes,yes,yes"), -1);
  EXPECT_TRUE(Logged("Get net link change on non-active role: 2"));
}

// ---- Service change ----

class ServiceChange : public Triggers {
 protected:
  void SetUp() override {
    Triggers::SetUp();
    node_.SetLocalRole(DYO_ROLE_ACTIVE);
    node_.SetConf("monitor_service", "yes,yes,no,no,no,no,no,no,no,no,no,no,no,no,no,no");
  }
  int Change(const char* states) {
    auto m = Record(DYOCmd::ServiceChanged, kLocalSn, states, static_cast<uint32_t>(std::strlen(states)));
    return HandleServiceChanged(m.get());
  }
};

TEST_F(ServiceChange, FailedHereOnlyTriggers) {
  EXPECT_EQ(Change("error,normal,normal,normal,normal"), 0);
  EXPECT_TRUE(Logged("Trigger failover because service failed (samba)"));
  EXPECT_TRUE(FailedOver());
  EXPECT_EQ(node_.Status("failed_local_services"), "samba");
}

TEST_F(ServiceChange, FailedOnBothDoesNotTrigger) {
  ASSERT_EQ(DYOSetConstraint(DYO_NODE_REMOTE, DYO_CONSTRAINT_FAILED_SERVICES, "samba"), 0);
  EXPECT_EQ(Change("error,normal,normal,normal,normal"), 0);
  EXPECT_FALSE(FailedOver());
  EXPECT_EQ(node_.Status("failed_local_services"), "samba");
  EXPECT_EQ(node_.Status("failed_remote_services"), "samba");
}

TEST_F(ServiceChange, RecoveredOnPartnerIsForgotten) {
  ASSERT_EQ(DYOSetConstraint(DYO_NODE_REMOTE, DYO_CONSTRAINT_FAILED_SERVICES, "iscsitrg"), 0);
  EXPECT_EQ(Change("normal,normal,normal,normal,normal"), 0);
  char value[64] = {};
  EXPECT_EQ(DYOGetConstraint(DYO_NODE_REMOTE, DYO_CONSTRAINT_FAILED_SERVICES, value, sizeof value), 0);
  EXPECT_FALSE(FailedOver());
}

TEST_F(ServiceChange, BadMonitorList) {
  node_.SetConf("monitor_service", "yes,no");
  EXPECT_EQ(Change("error"), -1);
  EXPECT_TRUE(Logged("Size not equal 2 16"));
}

// ---- Upgrade time-out ----

TEST_F(Triggers, UpgradeTimeoutEndsWhenTheUpgradeDid) {
  struct Case {
    const char* name;
    int role;
    int op;
    int rc;
    const char* logged;
  };
  const Case cases[] = {
      {"active, passive finished", DYO_ROLE_ACTIVE, DYO_OP_UPGRADE, 0, "for passive upgrading"},
      {"passive, active finished", DYO_ROLE_PASSIVE, DYO_OP_NONE, 0, "Upgrading is stopped or finished"},
      {"junior", DYO_ROLE_JUNIOR, DYO_OP_UPGRADE, -1, "only allows passive or active, local_role = 4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    node_.SetLocalRole(c.role);
    SetOp(c.op);
    EXPECT_EQ(DYOHandleUpgradeTimeout(Record(DYOCmd::UpgradeTimeout, kLocalSn).get()), c.rc);
    EXPECT_TRUE(Logged(c.logged));
    EXPECT_FALSE(Queued(DYO_QUEUE_MGR_REQUEST, DYOCmd::TakeOver));
  }
}

}  // namespace
