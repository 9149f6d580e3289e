// The status and configuration exchange between two nodes whose roots sit
// side by side in one test root: each command runs its origin pass on one
// node, its peer pass on the other and its return pass on the first, as the
// dispatcher and the peer link carry it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/kv_file.h"
#include "core/status_sync.h"
#include "node/command_table.h"
#include "node/handler_record_testing.h"
#include "node/mgr_handlers.h"
#include "platform/testing/temp_root.h"

namespace {

using Handler = int (*)(DYO_MSG*);

constexpr char kHaConf[] = "/usr/kivo/etc/kivodyo/ha.conf";
constexpr char kHaStatus[] = "/tmp/dyo/ha.status";
constexpr char kSnA[] = "NODEA0001";
constexpr char kSnB[] = "NODEB0001";

using dyo::testing::kNotRun;
using dyo::testing::Trip;
constexpr Trip kDone{0, 0, 0};

class StatusExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* node : {"A", "B"}) {
      root_.MakeDir(std::string("/") + node + "/tmp/dyo");
      root_.WriteFile(std::string("/") + node + "/proc/sys/kernel/kivo_serial",
                      std::string(node[0] == 'A' ? kSnA : kSnB) + "\n");
      Set(node, kHaConf, "sn0", kSnA);
      Set(node, kHaConf, "sn1", kSnB);
      Set(node, kHaStatus, "is_remote_alive_by_net", "yes");
    }
    Set("A", kHaStatus, "local_role", "1");  // active
    Set("B", kHaStatus, "local_role", "2");  // passive
  }

  void ActAs(const char* node) { setenv("DYO_ROOT", (root_.dir() + "/" + node).c_str(), 1); }
  static const char* Other(const char* node) { return node[0] == 'A' ? "B" : "A"; }
  static const char* Serial(const char* node) { return node[0] == 'A' ? kSnA : kSnB; }

  std::string File(const char* node, const char* path) { return std::string("/") + node + path; }
  void Set(const char* node, const char* path, const char* key, const char* value) {
    const std::string file = root_.Path(File(node, path));
    if (!root_.Exists(File(node, path))) root_.WriteFile(File(node, path), "");
    ASSERT_EQ(KLIBCFileSetKeyValue(file.c_str(), key, value, "%s=\"%s\"\n"), 1);
  }
  std::string Get(const char* node, const char* path, const char* key) {
    char buf[4096] = {};
    const std::string file = root_.Path(File(node, path));
    return KLIBCFileGetKeyValue(file.c_str(), key, buf, sizeof buf, 0) > 0 ? buf : "<absent>";
  }
  std::string Read(const char* node, const char* path) { return root_.ReadFile(File(node, path)); }

  std::unique_ptr<DYO_MSG> Request(DYOCmd cmd, const char* origin) {
    auto m = std::make_unique<DYO_MSG>();
    m->msgIdn = 1;
    m->isRequest = 1;
    m->waitResponse = 1;
    m->commandType = DYOCmdId(cmd);
    std::strcpy(m->sn, Serial(origin));
    return m;
  }
  // The record as it comes back to `origin`: a reply with the partner's
  // result and `size` bytes of answer.
  std::unique_ptr<DYO_MSG> Reply(DYOCmd cmd, const char* origin, int result, uint32_t size) {
    auto m = Request(cmd, origin);
    m->isRequest = 0;
    m->result = result;
    m->dataSize = size;
    return m;
  }

  // The three passes of a forwarded command; the peer pass's outcome becomes
  // `result` as the dispatcher's common step makes it.
  Trip RoundTrip(const char* origin, Handler handler, DYO_MSG* m) {
    Trip trip;
    ActAs(origin);
    trip.origin = handler(m);
    if (trip.origin != 0 || m->sendToRemote != 1) return trip;
    m->sendToRemote = 0;
    ActAs(Other(origin));
    trip.peer = handler(m);
    m->result = trip.peer == 0 ? 1 : 0;
    m->isRequest = 0;
    ActAs(origin);
    trip.back = handler(m);
    return trip;
  }

  dyo::testing::TempRoot root_;
};

TEST_F(StatusExchange, EveryPassNeedsThePartnerAliveByNetwork) {
  struct Case {
    const char* name;
    DYOCmd cmd;
    Handler handler;
    bool logs;  // 54 fails without a message
  } const cases[] = {
      {"AskStatusForLocalInitialization", DYOCmd::AskStatusForLocalInitialization,
       DYOHandleAskStatusForLocalInitialization, true},
      {"SyncHAConfFromActiveToPassive", DYOCmd::SyncHAConfFromActiveToPassive,
       DYOHandleSyncHAConfFromActiveToPassive, true},
      {"SendStatusToRemote", DYOCmd::SendStatusToRemote, DYOHandleSendStatusToRemote, true},
      {"SendBootErrorMsg", DYOCmd::SendBootErrorMsg, DYOHandleSendBootErrorMsg, false},
  };
  Set("A", kHaStatus, "is_remote_alive_by_net", "no");
  ActAs("A");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log_before = root_.Log();
    const std::string status_before = Read("A", kHaStatus);
    auto origin = Request(c.cmd, "A");
    auto peer = Request(c.cmd, "B");
    auto back = Reply(c.cmd, "A", 1, 0);
    for (DYO_MSG* m : {origin.get(), peer.get(), back.get()}) EXPECT_EQ(c.handler(m), -1);
    EXPECT_EQ(origin->sendToRemote, 0);
    const std::string logged = root_.Log().substr(log_before.size());
    EXPECT_EQ(logged.find("Can't communicate with remote by network") != std::string::npos, c.logs) << logged;
    EXPECT_EQ(Read("A", kHaStatus), status_before);
  }
}

TEST_F(StatusExchange, AskStatusStoresThePartnersBlock) {
  Set("A", kHaStatus, "local_host_IP", "10.0.0.1");
  Set("A", kHaStatus, "local_host_version", "7.1-42");
  Set("A", kHaStatus, "failed_remote_services", "smb");
  auto m = Request(DYOCmd::AskStatusForLocalInitialization, "B");
  EXPECT_EQ(RoundTrip("B", DYOHandleAskStatusForLocalInitialization, m.get()), kDone) << root_.Log();
  EXPECT_EQ(m->dataSize, 0u);
  EXPECT_EQ(Get("B", kHaStatus, "remote_role"), "1");
  EXPECT_EQ(Get("B", kHaStatus, "remote_host_IP"), "10.0.0.1");
  EXPECT_EQ(Get("B", kHaStatus, "remote_host_version"), "7.1-42");
  EXPECT_EQ(Get("B", kHaStatus, "failed_local_services"), "smb");  // the active's view of this node
}

// Only a successful reply carrying a whole block may replace what is stored
// of the partner: a refusal or a failed-back record carries no status.
TEST_F(StatusExchange, AskStatusKeepsTheStoredPartnerStatusUnlessTheReplyIsWhole) {
  struct Case {
    const char* name;
    int result;
    uint32_t size;
  } const cases[] = {
      {"refused by the partner", 0, sizeof(DYO_SYNC_STATUS)}, {"failed back by the link", 0, 0},
      {"short reply", 1, sizeof(DYO_SYNC_STATUS) - 4},        {"empty reply", 1, 0},
      {"long reply", 1, sizeof(DYO_SYNC_STATUS) + 1},
  };
  Set("B", kHaStatus, "remote_role", "1");
  Set("B", kHaStatus, "remote_host_IP", "10.0.0.1");
  const std::string before = Read("B", kHaStatus);
  ActAs("B");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Reply(DYOCmd::AskStatusForLocalInitialization, "B", c.result, c.size);  // zeros as data
    EXPECT_EQ(DYOHandleAskStatusForLocalInitialization(m.get()), -1);
    EXPECT_EQ(Read("B", kHaStatus), before);
  }
}

TEST_F(StatusExchange, SendStatusIsDeliveredOnlyWhenThePartnerStoredIt) {
  Set("A", kHaStatus, "local_host_dyo_IP", "169.254.1.1");
  auto m = Request(DYOCmd::SendStatusToRemote, "A");
  EXPECT_EQ(RoundTrip("A", DYOHandleSendStatusToRemote, m.get()), kDone);
  EXPECT_EQ(m->dataSize, 0u);
  EXPECT_EQ(Get("B", kHaStatus, "remote_host_dyo_IP"), "169.254.1.1");
  EXPECT_EQ(Get("B", kHaStatus, "remote_role"), "1");

  // The partner could not store it (here: its link flag is down), so the
  // origin's return pass fails and the status stays owed.
  Set("B", kHaStatus, "is_remote_alive_by_net", "no");
  m = Request(DYOCmd::SendStatusToRemote, "A");
  EXPECT_EQ(RoundTrip("A", DYOHandleSendStatusToRemote, m.get()), (Trip{0, -1, -1}));

  // A block of another size is not stored.
  Set("B", kHaStatus, "is_remote_alive_by_net", "yes");
  const std::string before = Read("B", kHaStatus);
  m = Request(DYOCmd::SendStatusToRemote, "A");
  m->dataSize = 100;
  ActAs("B");
  EXPECT_EQ(DYOHandleSendStatusToRemote(m.get()), -1);
  EXPECT_EQ(Read("B", kHaStatus), before);
}

// Started on either node, the exchange ends with the passive node holding the
// active node's configuration block.
TEST_F(StatusExchange, SyncConfEndsWithThePassiveHoldingTheActivesBlock) {
  Set("A", kHaConf, "sn_ha", "PAIR01");
  Set("A", kHaConf, "sn_ha_custom", "CUSTOM01");
  Set("A", kHaConf, "monitor_if", "yes,no,yes,no,no,no,no,no,no");
  for (const char* origin : {"A", "B"}) {
    SCOPED_TRACE(std::string("started on ") + origin);
    Set("B", kHaConf, "sn_ha", "STALE");
    Set("B", kHaConf, "monitor_if", "no,no,no,no,no,no,no,no,no");
    auto m = Request(DYOCmd::SyncHAConfFromActiveToPassive, origin);
    EXPECT_EQ(RoundTrip(origin, DYOHandleSyncHAConfFromActiveToPassive, m.get()), kDone) << root_.Log();
    EXPECT_EQ(m->dataSize, 0u);
    EXPECT_EQ(Get("B", kHaConf, "sn_ha"), "PAIR01");
    EXPECT_EQ(Get("B", kHaConf, "sn_ha_custom"), "CUSTOM01");
    EXPECT_EQ(Get("B", kHaConf, "monitor_if"), "yes,no,yes,no,no,no,no,no,no");
    EXPECT_EQ(Get("A", kHaConf, "sn_ha"), "PAIR01");
  }
}

TEST_F(StatusExchange, SyncConfReturnLeavesThePassivesConfWhenTheAnswerIsNotAWholeBlock) {
  Set("B", kHaConf, "sn_ha", "KEEP");
  const std::string before = Read("B", kHaConf);
  struct Case {
    const char* name;
    int result;
    uint32_t size;
    const char* log;
  } const cases[] = {
      {"partner failed", 0, sizeof(DYO_SYNC_CONF), "Failed to initial ha.conf"},
      {"short answer", 1, 12, "Error input size, expected: 364, actual: 12"},
  };
  ActAs("B");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Reply(DYOCmd::SyncHAConfFromActiveToPassive, "B", c.result, c.size);
    DYO_SYNC_CONF block{};
    std::strcpy(block.snHa, "OTHER");
    block.valid = 1;
    std::memcpy(m->data, &block, sizeof block);
    EXPECT_EQ(DYOHandleSyncHAConfFromActiveToPassive(m.get()), -1);
    EXPECT_NE(root_.Log().find(c.log), std::string::npos);
    EXPECT_EQ(Read("B", kHaConf), before);
  }
}

TEST_F(StatusExchange, BootErrorTravelsToThePartnerAndAnEmptyOneClearsIt) {
  auto m = Request(DYOCmd::SendBootErrorMsg, "A");
  std::strcpy(m->data, "NoEnclosure");
  m->dataSize = sizeof "NoEnclosure";
  EXPECT_EQ(RoundTrip("A", DYOHandleSendBootErrorMsg, m.get()), kDone);
  EXPECT_EQ(Get("B", kHaStatus, "remote_boot_error"), "NoEnclosure");

  m = Request(DYOCmd::SendBootErrorMsg, "A");
  EXPECT_EQ(RoundTrip("A", DYOHandleSendBootErrorMsg, m.get()).back, 0);
  EXPECT_EQ(Get("B", kHaStatus, "remote_boot_error"), "<absent>");
}

// The boot-error text comes from the partner: it is cut at its first NUL,
// bounded, and loses quotes and control characters; a node that does not know
// its own role refuses it.
TEST_F(StatusExchange, BootErrorFromThePartnerIsStoredSafely) {
  const std::string longest(255, 'E');
  struct Case {
    const char* name;
    std::string data;
    uint32_t size;  // 0: the data's length
    const char* role;
    int want;
    std::string stored;
  } const cases[] = {
      {"quote and newline", "NoEnclosure\"\nlocal_role=\"1", 0, "2", 0, "NoEnclosurelocal_role=1"},
      {"control characters", "Enc\tList\x1b\x7f'Error`", 0, "2", 0, "EncListError"},
      {"text after the NUL", std::string("IFCountNotMatch\0\"x", 18), 0, "2", 0, "IFCountNotMatch"},
      {"no NUL, over-long", std::string(400, 'E'), 0, "2", 0, longest},
      {"no NUL in the whole record", std::string(DYO_MSG_DATA_SIZE, 'E'), 40000, "1", 0, longest},
      {"only unsafe bytes clear it", "\"\n\"", 0, "2", 0, "<absent>"},
      {"role unknown", "NoEnclosure", 0, "0", -1, "previous"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Set("B", kHaStatus, "remote_boot_error", "previous");
    Set("B", kHaStatus, "local_role", c.role);
    auto m = Request(DYOCmd::SendBootErrorMsg, "A");
    std::memcpy(m->data, c.data.data(), c.data.size());
    m->dataSize = c.size != 0 ? c.size : static_cast<uint32_t>(c.data.size());
    ActAs("B");
    EXPECT_EQ(DYOHandleSendBootErrorMsg(m.get()), c.want);
    EXPECT_EQ(Get("B", kHaStatus, "remote_boot_error"), c.stored);
    EXPECT_EQ(Get("B", kHaStatus, "local_role"), c.role);
  }
}

}  // namespace
