// The inventory commands on one node, with the chassis stand-in for the scans:
// UpdateHWInfo (26) in each pass on the active and the passive node, and
// SetFlagForUpdataHWData (39) raising the disks-changed flag here or
// forwarding it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/dyo_types.h"
#include "core/status_store.h"
#include "node/command_table.h"
#include "node/enc_list_info.h"
#include "node/enc_list_judge.h"
#include "node/handler_record_testing.h"
#include "node/hw_info.h"
#include "node/mgr_handlers.h"
#include "platform/chassis/chassis_state.h"
#include "platform/testing/temp_root.h"

namespace dyo::hw {
namespace {

using dyo::testing::From;
using dyo::testing::Msg;
using dyo::testing::PartnerAlive;
using dyo::testing::Roles;
constexpr const char* kSerial = dyo::testing::kNodeSerial;
constexpr char kFlag[] = "/tmp/dyo/.dyo.hwinfo.changed";
constexpr uint32_t kOne = sizeof(DYO_ENC_LIST_INFO);

class HwInfoHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    root_.MakeDir("/tmp/dyo");
    root_.WriteFile("/proc/sys/kernel/kivo_serial", kSerial);
    chassis_dir_ = root_.Path("/chassis");
    setenv("DYO_CHASSIS_DIR", chassis_dir_.c_str(), 1);
    setenv("DYO_BOARD_LOCATION", "0", 1);
    chassis::Chassis c(chassis_dir_);
    ASSERT_TRUE(c.Create());
    ASSERT_TRUE(c.Update([](chassis::State& s) {
      for (int i = 1; i <= 2; ++i) {
        chassis::Enclosure e;
        e.unique_id = 0x200 + i;
        e.eeprom = "ENC-" + std::to_string(i);
        s.enclosures.push_back(e);
      }
      return true;
    }));
    ASSERT_EQ(DYOHWInitialHWInfo(), 0);
  }
  void TearDown() override {
    unsetenv("DYO_CHASSIS_DIR");
    unsetenv("DYO_BOARD_LOCATION");
  }
  static DYO_MSG Target(From from, int32_t target, int result = 1) {
    DYO_MSG m = Msg(DYOCmd::SetFlagForUpdataHWData, from, result);
    std::memcpy(m.data, &target, sizeof target);
    m.dataSize = sizeof target;
    return m;
  }
  static DYO_ENC_LIST_INFO Chain(const std::string& a, const std::string& b) {
    DYO_ENC_LIST_INFO r{};
    std::snprintf(r.enc[0].encId, sizeof r.enc[0].encId, "%s", a.c_str());
    std::snprintf(r.enc[1].encId, sizeof r.enc[1].encId, "%s", b.c_str());
    r.encListLength = r.lastCorrectPos = 2;
    r.encListStatus = DYO_ENC_LIST_SAME;
    r.hostType = DYO_HOST_TYPE_LOCATION_2;
    r.memoryMB = 2048;  // a record without memory is no record
    return r;
  }
  static void Put(DYO_MSG* m, const DYO_ENC_LIST_INFO& first, const DYO_ENC_LIST_INFO* second = nullptr) {
    std::memcpy(m->data, &first, kOne);
    m->dataSize = kOne;
    if (second != nullptr) {
      std::memcpy(m->data + kOne, second, kOne);
      m->dataSize = 2 * kOne;
    }
  }
  static DYO_ENC_LIST_INFO Record(const DYO_MSG& m, int index) {
    DYO_ENC_LIST_INFO r{};
    std::memcpy(&r, m.data + index * kOne, kOne);
    return r;
  }
  static std::string Stored(int node) {
    DYO_ENC_LIST_INFO r{};
    if (DYOHWReadEncList(node, &r) != 0) return "<unreadable>";
    return EncListString(r);
  }
  bool Logged(const std::string& text) { return root_.Log().find(text) != std::string::npos; }

  testing::TempRoot root_;
  std::string chassis_dir_;
};

TEST_F(HwInfoHandlers, UpdateWithoutARecordFails) { EXPECT_EQ(DYOHandleUpdateHWInfo(nullptr), -1); }

// Without the partner on the network the active or junior node judges its
// own chain alone and sends nothing; a passive node cannot.
TEST_F(HwInfoHandlers, UpdateAloneOnlyOnActiveOrJunior) {
  const struct {
    int role;
    int rc;
  } cases[] = {{DYO_ROLE_ACTIVE, 0}, {DYO_ROLE_JUNIOR, 0}, {DYO_ROLE_PASSIVE, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    Roles(c.role, DYO_ROLE_UNKNOWN);
    PartnerAlive(false);
    DYO_MSG m = Msg(DYOCmd::UpdateHWInfo, From::kOrigin);
    EXPECT_EQ(DYOHandleUpdateHWInfo(&m), c.rc);
    EXPECT_EQ(m.sendToRemote, 0);
    if (c.rc == 0) {
      EXPECT_EQ(Stored(DYO_NODE_LOCAL), "ENC-1,ENC-2");
    }
  }
  EXPECT_TRUE(Logged("Enc change cmd from passive, but remote cant be reached by net"));
}

TEST_F(HwInfoHandlers, UpdateNeedsThePartnersRole) {
  Roles(DYO_ROLE_ACTIVE, DYO_ROLE_UNKNOWN);
  PartnerAlive(true);
  DYO_MSG m = Msg(DYOCmd::UpdateHWInfo, From::kOrigin);
  EXPECT_EQ(DYOHandleUpdateHWInfo(&m), -1);
  EXPECT_EQ(m.sendToRemote, 0);
}

// The active node's origin pass sends its fresh scan and the partner's
// stored chain for the passive node to store.
TEST_F(HwInfoHandlers, ActiveOriginSendsBothChains) {
  Roles(DYO_ROLE_ACTIVE, DYO_ROLE_PASSIVE);
  PartnerAlive(false);  // the partner's chain came in an earlier exchange
  DYO_ENC_LIST_INFO partner = Chain("ENC-1", "ENC-2");
  ASSERT_EQ(DYOHWValidateNewEncList(DYO_NODE_REMOTE, &partner), 0) << root_.Log();
  PartnerAlive(true);
  DYO_MSG m = Msg(DYOCmd::UpdateHWInfo, From::kOrigin);
  ASSERT_EQ(DYOHandleUpdateHWInfo(&m), 0) << root_.Log();
  EXPECT_EQ(m.sendToRemote, 1);
  ASSERT_EQ(m.dataSize, 2 * kOne);
  EXPECT_EQ(EncListString(Record(m, 0)), "ENC-1,ENC-2");
  EXPECT_EQ(Record(m, 0).hostType, DYO_HOST_TYPE_LOCATION_1);
  EXPECT_EQ(Record(m, 1).hostType, DYO_HOST_TYPE_LOCATION_2);
  EXPECT_EQ(Stored(DYO_NODE_LOCAL), "ENC-1,ENC-2");
}

TEST_F(HwInfoHandlers, PassiveOriginSendsItsScanOnly) {
  Roles(DYO_ROLE_PASSIVE, DYO_ROLE_ACTIVE);
  PartnerAlive(true);
  DYO_MSG m = Msg(DYOCmd::UpdateHWInfo, From::kOrigin);
  ASSERT_EQ(DYOHandleUpdateHWInfo(&m), 0) << root_.Log();
  EXPECT_EQ(m.sendToRemote, 1);
  ASSERT_EQ(m.dataSize, kOne);
  EXPECT_EQ(EncListString(Record(m, 0)), "ENC-1,ENC-2");
}

// The active node judges the passive node's chain against its own and
// answers with the judged chain first.
TEST_F(HwInfoHandlers, ActivePeerJudgesThePartnersChain) {
  Roles(DYO_ROLE_ACTIVE, DYO_ROLE_PASSIVE);
  PartnerAlive(false);  // this node's chain was judged before
  DYO_ENC_LIST_INFO local{};
  ASSERT_EQ(DYOHWGetLocalEncList(&local, DYO_HW_SCAN_SLOTS), 0);
  ASSERT_EQ(DYOHWValidateNewEncList(DYO_NODE_LOCAL, &local), 0) << root_.Log();
  PartnerAlive(true);

  DYO_MSG m = Msg(DYOCmd::UpdateHWInfo, From::kPeer);
  Put(&m, Chain("ENC-2", "ENC-1"));  // cabled the other way round
  ASSERT_EQ(DYOHandleUpdateHWInfo(&m), 0) << root_.Log();
  ASSERT_EQ(m.dataSize, 2 * kOne);
  EXPECT_EQ(Record(m, 0).encListStatus, DYO_ENC_LIST_DIFFERENT);
  EXPECT_EQ(EncListString(Record(m, 1)), "ENC-1,ENC-2");
  EXPECT_EQ(Stored(DYO_NODE_REMOTE), "ENC-2,ENC-1");

  // Anything but one record is refused before it is judged.
  DYO_MSG two = Msg(DYOCmd::UpdateHWInfo, From::kPeer);
  const DYO_ENC_LIST_INFO c = Chain("ENC-9", "ENC-1");
  Put(&two, c, &c);
  EXPECT_EQ(DYOHandleUpdateHWInfo(&two), -1);
  EXPECT_EQ(Stored(DYO_NODE_REMOTE), "ENC-2,ENC-1");
  EXPECT_TRUE(Logged("Bad input size"));
}

// The passive node stores the judged pair: in the peer pass the active
// node's chain comes first, in the return pass its own.
TEST_F(HwInfoHandlers, PassiveStoresTheJudgedPair) {
  Roles(DYO_ROLE_PASSIVE, DYO_ROLE_ACTIVE);
  PartnerAlive(true);
  const DYO_ENC_LIST_INFO a = Chain("ENC-1", "ENC-2"), b = Chain("ENC-2", "ENC-1");

  DYO_MSG peer = Msg(DYOCmd::UpdateHWInfo, From::kPeer);
  Put(&peer, a, &b);
  ASSERT_EQ(DYOHandleUpdateHWInfo(&peer), 0) << root_.Log();
  EXPECT_EQ(Stored(DYO_NODE_REMOTE), "ENC-1,ENC-2");
  EXPECT_EQ(Stored(DYO_NODE_LOCAL), "ENC-2,ENC-1");

  DYO_MSG back = Msg(DYOCmd::UpdateHWInfo, From::kReturn);
  Put(&back, a, &b);
  ASSERT_EQ(DYOHandleUpdateHWInfo(&back), 0);
  EXPECT_EQ(Stored(DYO_NODE_LOCAL), "ENC-1,ENC-2");
  EXPECT_EQ(Stored(DYO_NODE_REMOTE), "ENC-2,ENC-1");

  // A single record is not a judged pair; nothing changes.
  DYO_MSG one = Msg(DYOCmd::UpdateHWInfo, From::kPeer);
  Put(&one, b);
  EXPECT_EQ(DYOHandleUpdateHWInfo(&one), -1);
  EXPECT_EQ(Stored(DYO_NODE_LOCAL), "ENC-1,ENC-2");
}

// The return pass reports the partner's outcome; on the passive node a
// failed partner stores nothing.
TEST_F(HwInfoHandlers, ReturnPassFollowsThePartnersResult) {
  const struct {
    int role, partner, result, rc;
  } cases[] = {
      {DYO_ROLE_ACTIVE, DYO_ROLE_PASSIVE, 1, 0},
      {DYO_ROLE_ACTIVE, DYO_ROLE_PASSIVE, 0, -1},
      {DYO_ROLE_PASSIVE, DYO_ROLE_ACTIVE, 0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.role << "/" << c.result);
    Roles(c.role, c.partner);
    PartnerAlive(true);
    DYO_MSG m = Msg(DYOCmd::UpdateHWInfo, From::kReturn, c.result);
    const DYO_ENC_LIST_INFO x = Chain("ENC-7", "ENC-8");
    Put(&m, x, &x);
    EXPECT_EQ(DYOHandleUpdateHWInfo(&m), c.rc);
  }
  EXPECT_NE(Stored(DYO_NODE_LOCAL), "ENC-7,ENC-8");
}

// Command 39: 2 raises this node's flag, 4 forwards it to the partner,
// whose peer pass raises its own.
TEST_F(HwInfoHandlers, SetFlagPasses) {
  const struct {
    const char* name;
    From from;
    int32_t target;
    bool alive;
    int result;
    int rc;
    bool raised;
    int sent;
  } cases[] = {
      {"origin here", From::kOrigin, DYO_NODE_LOCAL, false, 1, 0, true, 0},
      {"origin to partner", From::kOrigin, DYO_NODE_REMOTE, true, 1, 0, false, 1},
      {"origin to absent partner", From::kOrigin, DYO_NODE_REMOTE, false, 1, -1, false, 0},
      {"origin bad target", From::kOrigin, 7, true, 1, -1, false, 0},
      {"peer for me", From::kPeer, DYO_NODE_REMOTE, true, 1, 0, true, 0},
      {"peer not for me", From::kPeer, DYO_NODE_LOCAL, true, 1, -1, false, 0},
      {"return partner done", From::kReturn, DYO_NODE_REMOTE, true, 1, 0, false, 0},
      {"return partner failed", From::kReturn, DYO_NODE_REMOTE, true, 0, -1, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(root_.Path(kFlag).c_str());
    PartnerAlive(c.alive);
    DYO_MSG m = Target(c.from, c.target, c.result);
    EXPECT_EQ(DYOHandleSetFlagForUpdataHWData(&m), c.rc);
    EXPECT_EQ(root_.Exists(kFlag), c.raised);
    EXPECT_EQ(m.sendToRemote, c.sent);
  }
}

// Command 57: forwarded only while the partner is reachable by network; the
// partner's result comes back. (The peer pass asks its own manager for the
// refresh, which the scenarios show.)
TEST_F(HwInfoHandlers, UpdateRemotePasses) {
  EXPECT_EQ(DYOUpdateRemoteHWInfo(nullptr), -1);
  const struct {
    const char* name;
    From from;
    bool alive;
    int result;
    int rc;
    int sent;
  } cases[] = {
      {"origin", From::kOrigin, true, 1, 0, 1},
      {"origin, partner unreachable", From::kOrigin, false, 1, -1, 0},
      {"return partner done", From::kReturn, true, 1, 0, 0},
      {"return partner failed", From::kReturn, true, 0, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PartnerAlive(c.alive);
    DYO_MSG m = Msg(DYOCmd::UpdateRemoteHWInfo, c.from, c.result);
    EXPECT_EQ(DYOUpdateRemoteHWInfo(&m), c.rc);
    EXPECT_EQ(m.sendToRemote, c.sent);
  }
}

TEST_F(HwInfoHandlers, SetFlagWantsExactlyATarget) {
  EXPECT_EQ(DYOHandleSetFlagForUpdataHWData(nullptr), -1);
  DYO_MSG m = Target(From::kOrigin, DYO_NODE_LOCAL);
  m.dataSize = 8;
  EXPECT_EQ(DYOHandleSetFlagForUpdataHWData(&m), -1);
  m.dataSize = 0;
  EXPECT_EQ(DYOHandleSetFlagForUpdataHWData(&m), -1);
  EXPECT_FALSE(root_.Exists(kFlag));
}

}  // namespace
}  // namespace dyo::hw
