// The update commands (17, 18, 51) and the upgrade marker they keep.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/healthy_flags.h"
#include "core/status_queries.h"
#include "core/testing/fake_manager.h"
#include "core/testing/node_files.h"
#include "node/command_table.h"
#include "node/handler_record_testing.h"
#include "node/mgr_handlers.h"
#include "node/upgrade_info.h"
#include "platform/testing/ipc_namespace.h"
#include "platform/testing/temp_root.h"

namespace dyo {
namespace {

using testing::FakeManager;
using testing::From;
using testing::kPartnerSerial;
using testing::Msg;
// The serial this node is readied with in SetUp and that Record() writes as the active serial by
// default, so a record built without arguments names this node.
constexpr const char* kSerial = testing::kNodeSerial;

// Paths here are under the test root; the origin pass of 17 writes this marker, DYOGetUpgradeInfo
// reads it back, and DYOClearUpgradeInfo removes it together with its suffixed siblings.
constexpr char kMarker[] = "/.dyo_upgrade";
// Command ids used to pick requests out of what the fake manager saw: kSetRemote asks the partner
// to change its runtime status, and kUpgradeTimeout is the watch request from the peer pass of 17.
constexpr uint32_t kSetRemote = DYOCmdId(DYOCmd::SetRemoteRuntimeStatus);
constexpr uint32_t kUpgradeTimeout = DYOCmdId(DYOCmd::UpgradeTimeout);

// The defaults give a record that the origin pass accepts; each refusal case changes one field,
// e.g. an empty serial, or type 1000, which is four characters long.
DYO_UPGRADE_INFO Record(int32_t flash = 1, const char* sn = kSerial, int32_t type = 1) {
  DYO_UPGRADE_INFO r{};
  r.needUpdateFlash = flash;
  std::strncpy(r.activeSn, sn, sizeof r.activeSn);
  std::strcpy(r.version, "DYO-7.1-4242");
  r.updateType = type;
  return r;
}

// Stands in for the healthy-status evaluation a runtime-status reload
// waits for: every request flag it sees is answered with the done flag.
class HealthyAnswerer {
 public:
  // Members are built in declaration order (need_, done_, stop_, thread_), so the thread starts
  // only after both paths and the stop flag exist.
  explicit HealthyAnswerer(const testing::TempRoot& root)
      : need_(root.Path(healthy::kNeedUpdateFlag)),
        done_(root.Path(healthy::kUpdateDoneFlag)),
        thread_([this] { Run(); }) {}
  // Setting stop_ ends the loop within one poll interval, and the join must come before the
  // members go, since a joinable std::thread that is destroyed ends the program.
  ~HealthyAnswerer() {
    stop_ = true;
    thread_.join();
  }

 private:
  // Removing the request flag before writing the done flag answers each request once; the
  // error_code overloads keep a flag that vanishes between the check and the removal from
  // throwing.
  void Run() {
    while (!stop_) {
      std::error_code ec;
      if (std::filesystem::exists(need_, ec)) {
        std::filesystem::remove(need_, ec);
        std::ofstream(done_).flush();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // poll interval
    }
  }
  // Written only at construction, before the thread starts, and only read afterwards.
  const std::string need_, done_;
  // Atomic because the test thread writes it while the worker thread reads it.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class UpgradeHandlers : public ::testing::Test {
 protected:
  void SetUp() override {
    node_.ReadyForRequests(kSerial);
    node_.SetLocalRole(DYO_ROLE_ACTIVE);
  }

  // `size` may differ from the copied record's length, so a whole record can be sent with a short
  // claimed size such as 104.
  static DYO_MSG UpgradeMsg(const DYO_UPGRADE_INFO& r, uint32_t size = sizeof(DYO_UPGRADE_INFO)) {
    DYO_MSG m = Msg(DYOCmd::Upgrade, From::kOrigin);
    std::memcpy(m.data, &r, sizeof r);
    m.dataSize = size;
    return m;
  }
  void PartnerSeen() const { node_.SetStatus("is_remote_alive_by_expander_hb", "yes"); }
  // Setting the operation directly lets a test see that a failure path reloads it back to 0.
  void SetOperation(int op) const { node_.SetStatus("ha_runtime_status", std::to_string(op)); }
  // Only the operation bits are compared, so other runtime bits cannot make a check fail.
  static int Operation() { return DYOGetOriginalRuntimeStatus() & DYO_RUNTIME_OP_MASK; }
  // The runtime values the partner was asked to take (a reload is -1).
  static std::vector<int> RemoteRequests(const FakeManager& mgr) {
    // Requests stay in the order seen, so back() is the latest one sent to the partner.
    std::vector<int> values;
    for (const auto& r : mgr.Seen()) {
      if (r.commandType != kSetRemote) continue;
      int32_t v = -1;
      // Data that is not exactly four bytes is treated as a reload and keeps -1.
      if (r.data.size() == sizeof v) std::memcpy(&v, r.data.data(), sizeof v);
      values.push_back(v);
    }
    return values;
  }

  // root_ comes first because node_ and answerer_ take it; members are destroyed in reverse order,
  // so the answerer thread stops before the root goes.
  testing::TempRoot root_;
  testing::NodeFiles node_{root_};
  HealthyAnswerer answerer_{root_};
};

TEST_F(UpgradeHandlers, UpgradeOriginMarksBothNodesAndWritesTheMarker) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  struct Case {
    const char* name;
    bool partner_seen;
    int32_t flash;
    const char* flash_text;
  };
  // A flash flag of 7 is written as "yes" and 0 as "no", so the marker stores only whether the
  // flag is non-zero.
  const Case cases[] = {
      {"with a partner, any non-zero flash flag is yes", true, 7, "yes"},
      {"alone, no boot-device update", false, 0, "no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    node_.SetStatus("is_remote_alive_by_expander_hb", c.partner_seen ? "yes" : "no");
    DYO_MSG m = UpgradeMsg(Record(c.flash));
    ASSERT_EQ(DYOHandleUpgrade(&m), 0) << root_.Log();
    EXPECT_EQ(m.sendToRemote, c.partner_seen ? 1 : 0);
    EXPECT_EQ(Operation(), DYO_OP_UPGRADE);
    // Keys come in a fixed order: serial, type, version, then flash.
    EXPECT_EQ(root_.ReadFile(kMarker), std::string("upgrade_active_sn=\"SNINVENTORY01\"\n"
                                                   "update_type=\"1\"\n"
                                                   "update_version=\"DYO-7.1-4242\"\n"
                                                   "need_update_flash=\"") +
                                           c.flash_text + "\"\n");
    // The partner is asked to take the update operation even when it is not seen, because the
    // origin pass sets the remote status before it decides whether to forward.
    EXPECT_EQ(RemoteRequests(mgr).back(), DYO_OP_UPGRADE);
  }
}

TEST_F(UpgradeHandlers, RefusedUpgradeLeavesNoMarkerAndReloadsBothNodes) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  PartnerSeen();
  DYO_UPGRADE_INFO unterminated = Record();
  // Filling every byte leaves no room for a NUL, so the serial cannot be read as a string.
  std::memset(unterminated.activeSn, 'A', sizeof unterminated.activeSn);
  DYO_UPGRADE_INFO no_version = Record();
  no_version.version[0] = '\0';
  struct Case {
    const char* name;
    DYO_UPGRADE_INFO record;
    uint32_t size;
  } const cases[] = {
      {"short record", Record(), 104},
      {"serial without its NUL", unterminated, sizeof(DYO_UPGRADE_INFO)},
      {"empty serial", Record(1, ""), sizeof(DYO_UPGRADE_INFO)},
      {"empty version", no_version, sizeof(DYO_UPGRADE_INFO)},
      {"update type longer than three characters", Record(1, kSerial, 1000), sizeof(DYO_UPGRADE_INFO)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An old marker and a different operation are set first, so each case shows what the failure
    // clears and reloads.
    root_.WriteFile(kMarker, "upgrade_active_sn=\"OLD\"\n");
    SetOperation(DYO_OP_SWITCHOVER);
    const size_t asked_before = RemoteRequests(mgr).size();
    DYO_MSG m = UpgradeMsg(c.record, c.size);
    EXPECT_EQ(DYOHandleUpgrade(&m), -1);
    EXPECT_EQ(m.sendToRemote, 0);
    EXPECT_EQ(Operation(), 0) << "reloaded";
    const auto asked = RemoteRequests(mgr);
    ASSERT_GT(asked.size(), asked_before);
    EXPECT_EQ(asked.back(), -1) << "the partner reloaded";
    // Exactly one request is added, the reload from Failed(), which proves the refusal came before
    // the origin pass marked either node.
    EXPECT_EQ(asked.size(), asked_before + 1) << "a refused record marks neither node";
    // A short record fails through Failed(), which does not clear the marker, so only whole-size
    // records must leave none behind.
    if (c.size == sizeof(DYO_UPGRADE_INFO)) {
      EXPECT_FALSE(root_.Exists(kMarker)) << "no marker survives a failed start";
    }
  }
}

TEST_F(UpgradeHandlers, PartnerFailureOnReturnRemovesTheMarker) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  PartnerSeen();
  DYO_MSG m = UpgradeMsg(Record());
  ASSERT_EQ(DYOHandleUpgrade(&m), 0) << root_.Log();
  // A suffixed sibling that the failed start must remove along with the marker.
  root_.WriteFile("/.dyo_upgrade.bak", "x");

  // A return that carries the partner's result of 1 counts as success, and the update continues.
  DYO_MSG back = Msg(DYOCmd::Upgrade, From::kReturn, 1);
  EXPECT_EQ(DYOHandleUpgrade(&back), 0);
  EXPECT_TRUE(root_.Exists(kMarker)) << "a partner that succeeded keeps the update going";

  back = Msg(DYOCmd::Upgrade, From::kReturn, 0);
  EXPECT_EQ(DYOHandleUpgrade(&back), -1);
  EXPECT_FALSE(root_.Exists(kMarker));
  EXPECT_FALSE(root_.Exists("/.dyo_upgrade.bak"));
  EXPECT_EQ(Operation(), 0);
  EXPECT_EQ(RemoteRequests(mgr).back(), -1);
}

TEST_F(UpgradeHandlers, UpgradePeerStartsTheWatchWithoutWaiting) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  DYO_MSG m = Msg(DYOCmd::Upgrade, From::kPeer);
  ASSERT_EQ(DYOHandleUpgrade(&m), 0) << root_.Log();
  // The watch request is checked for waitResponse == 0, and the check polls because the request
  // can reach the fake manager after the handler has returned.
  ASSERT_TRUE(testing::WaitFor([&] {
    for (const auto& r : mgr.Seen())
      if (r.commandType == kUpgradeTimeout) return r.waitResponse == 0;
    return false;
  }));
}

TEST_F(UpgradeHandlers, UpgradeFailEndsTheUpdateOnBothNodes) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  PartnerSeen();
  root_.WriteFile(kMarker, "upgrade_active_sn=\"SNINVENTORY01\"\n");
  SetOperation(DYO_OP_UPGRADE);
  DYO_MSG m = Msg(DYOCmd::UpgradeFail, From::kOrigin);
  ASSERT_EQ(DYOHandleUpgradeFail(&m), 0) << root_.Log();
  EXPECT_EQ(m.sendToRemote, 1);
  EXPECT_FALSE(root_.Exists(kMarker));
  EXPECT_EQ(Operation(), 0);

  // No marker left is no reason to fail: the status is what matters.
  node_.SetStatus("is_remote_alive_by_expander_hb", "no");
  SetOperation(DYO_OP_UPGRADE);
  m = Msg(DYOCmd::UpgradeFail, From::kOrigin);
  EXPECT_EQ(DYOHandleUpgradeFail(&m), 0);
  EXPECT_EQ(m.sendToRemote, 0);
  EXPECT_EQ(Operation(), 0);
}

TEST_F(UpgradeHandlers, PeerPassesResetTheOperation) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  // Both commands share ResetOnPeer on the partner, so one loop covers them.
  for (DYOCmd cmd : {DYOCmd::UpgradeFail, DYOCmd::ClearUpgradeStatus}) {
    SCOPED_TRACE(DYOCmdId(cmd));
    SetOperation(DYO_OP_UPGRADE);
    DYO_MSG m = Msg(cmd, From::kPeer);
    const int rc = cmd == DYOCmd::UpgradeFail ? DYOHandleUpgradeFail(&m) : DYOHandleClearUpgradeStatus(&m);
    EXPECT_EQ(rc, 0) << root_.Log();
    EXPECT_EQ(Operation(), 0);
  }
}

TEST_F(UpgradeHandlers, ClearUpgradeStatusGoesToASeenPartnerAndFailsWithIt) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  DYO_MSG m = Msg(DYOCmd::ClearUpgradeStatus, From::kOrigin);
  // Without an expander heartbeat from the partner, the origin pass finishes locally and does not
  // forward.
  EXPECT_EQ(DYOHandleClearUpgradeStatus(&m), 0);
  EXPECT_EQ(m.sendToRemote, 0);
  PartnerSeen();
  m = Msg(DYOCmd::ClearUpgradeStatus, From::kOrigin);
  EXPECT_EQ(DYOHandleClearUpgradeStatus(&m), 0);
  EXPECT_EQ(m.sendToRemote, 1);

  SetOperation(DYO_OP_UPGRADE);
  // A return with result 0 reloads both nodes, which also ends an update on this node.
  DYO_MSG back = Msg(DYOCmd::ClearUpgradeStatus, From::kReturn, 0);
  EXPECT_EQ(DYOHandleClearUpgradeStatus(&back), -1);
  EXPECT_EQ(Operation(), 0);
  EXPECT_EQ(RemoteRequests(mgr).back(), -1);
}

TEST_F(UpgradeHandlers, RemoteSatadomFailuresReloadBothNodes) {
  DYO_REQUIRE_PRIVATE_IPC();
  FakeManager mgr;
  PartnerSeen();
  // No boot partition to build the recover archive from.
  SetOperation(DYO_OP_UPGRADE);
  // The origin pass fails while serving the recover archive, before it sets either node's status
  // or forwards.
  DYO_MSG m = Msg(DYOCmd::UpgradeRemoteSATADOM, From::kOrigin);
  EXPECT_EQ(DYOHandleUpgradeRemoteSATADOM(&m), -1);
  EXPECT_EQ(m.sendToRemote, 0);
  EXPECT_EQ(Operation(), 0);
  EXPECT_EQ(RemoteRequests(mgr).back(), -1);

  // The partner does not know where to fetch the archive from.
  SetOperation(DYO_OP_REMOTE_SATADOM_UPGRADE);
  m = Msg(DYOCmd::UpgradeRemoteSATADOM, From::kPeer);
  EXPECT_EQ(DYOHandleUpgradeRemoteSATADOM(&m), -1);
  EXPECT_NE(root_.Log().find("Failed to get ip that communicate with remote"), std::string::npos);
  EXPECT_EQ(Operation(), 0);
  // The address check fails before any fetch, so no archive is received.
  EXPECT_FALSE(root_.Exists("/tmp/dyo/dyo_recover.tgz"));
}

class UpgradeInfoFile : public ::testing::Test {
 protected:
  testing::TempRoot root_;
};

TEST_F(UpgradeInfoFile, ReadsTheMarkerBack) {
  struct Case {
    const char* name;
    const char* text;
    int rc;
    int32_t flash;
    int32_t type;
  } const cases[] = {
      {"flash yes",
       "upgrade_active_sn=\"SN1\"\nupdate_type=\"2\"\nupdate_version=\"V1\"\nneed_update_flash=\"yes\"\n", 0,
       1, 2},
      {"flash no",
       "upgrade_active_sn=\"SN1\"\nupdate_type=\"1\"\nupdate_version=\"V1\"\nneed_update_flash=\"no\"\n", 0,
       0, 1},
      {"flash key absent", "upgrade_active_sn=\"SN1\"\nupdate_type=\"1\"\nupdate_version=\"V1\"\n", 0, 1, 1},
      {"serial absent", "update_type=\"1\"\nupdate_version=\"V1\"\n", -1, 0, 0},
      {"version absent", "upgrade_active_sn=\"SN1\"\nupdate_type=\"1\"\n", -1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    root_.WriteFile(kMarker, c.text);
    DYO_UPGRADE_INFO info{};
    ASSERT_EQ(DYOGetUpgradeInfo(root_.Path(kMarker).c_str(), &info), c.rc);
    if (c.rc != 0) continue;
    EXPECT_STREQ(info.activeSn, "SN1");
    EXPECT_STREQ(info.version, "V1");
    EXPECT_EQ(info.needUpdateFlash, c.flash);
    EXPECT_EQ(info.updateType, c.type);
  }
  DYO_UPGRADE_INFO info{};
  // A null path or a null output makes the read fail without touching the other argument.
  EXPECT_EQ(DYOGetUpgradeInfo(nullptr, &info), -1);
  EXPECT_EQ(DYOGetUpgradeInfo(root_.Path(kMarker).c_str(), nullptr), -1);
}

TEST_F(UpgradeInfoFile, AWrittenRecordReadsBack) {
  DYO_UPGRADE_INFO written = Record(1, kSerial, 2);
  ASSERT_TRUE(upgrade::WriteUpgradeInfo(written));
  DYO_UPGRADE_INFO read{};
  ASSERT_EQ(DYOGetUpgradeInfo(root_.Path(kMarker).c_str(), &read), 0);
  // Both records start zeroed, so a byte-for-byte match shows that every field survives the marker
  // text.
  EXPECT_EQ(std::memcmp(&read, &written, sizeof read), 0);
}

TEST_F(UpgradeInfoFile, ClearRemovesEveryMarkerPathAndFailsWhenNoneExists) {
  // With no marker paths present, the clear fails and logs its glob failure.
  EXPECT_EQ(DYOClearUpgradeInfo(), -1);
  EXPECT_NE(root_.Log().find("Failed to glob"), std::string::npos);
  root_.WriteFile(kMarker, "x");
  root_.WriteFile("/.dyo_upgrade.tmp", "y");
  root_.WriteFile("/.dyo_switch_over", "z");
  EXPECT_EQ(DYOClearUpgradeInfo(), 0);
  EXPECT_FALSE(root_.Exists(kMarker));
  EXPECT_FALSE(root_.Exists("/.dyo_upgrade.tmp"));
  // A file that only shares the leading dot name is kept, so the clear matches the marker name and
  // its suffixes only.
  EXPECT_TRUE(root_.Exists("/.dyo_switch_over"));
}

}  // namespace
}  // namespace dyo
