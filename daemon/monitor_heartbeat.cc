// The heartbeat monitor (process "Monitor-Heartbeat"): once a second it
// looks for the partner's network heartbeat on queue 7, reads the expander
// heartbeat, reports every change to the state controller on queue 1, and
// sends this node's network heartbeat to the partner on queue 5. The
// decisions are in daemon/lib/heartbeat_step.h; this file connects them to
// the queues, the status store and the clock.
#include <cstring>

#include "core/dyo_types.h"
#include "core/mgr_client.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "daemon/lib/heartbeat_step.h"
#include "daemon/lib/monitor_record.h"
#include "daemon/lib/passive_rescan.h"
#include "daemon/lib/runtime_status.h"
#include "daemon/lib/status_view.h"
#include "daemon/monitors.h"
#include "daemon/state_controller.h"
#include "messaging/queue_cache.h"
#include "messaging/queue_key.h"
#include "node/command_table.h"
#include "node/heartbeat.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace dyo::hb {
namespace {

// The monitor's three records, made once for the life of the process.
struct Records {
  DYO_MSG in;
  DYO_MSG report;
  DYO_MSG heartbeat;
};

class QueueHeartbeatEnv final : public HeartbeatEnv {
 public:
  explicit QueueHeartbeatEnv(Records& records) : r_(records) {}

  Receipt TakeRecord() override {
    const int size = heartbeats_.TryReceive(&r_.in, 0);
    if (size == msg::CachedQueue::kEmpty) return Receipt::kNothing;
    if (size < 0) return Receipt::kError;  // logged by the queue
    if (r_.in.commandType == DYOCmdId(DYOCmd::NetHeartbeat)) return Receipt::kHeartbeat;
    DYO_ERR("Error message type (%d)", static_cast<int>(r_.in.commandType));
    return Receipt::kOtherRecord;
  }
  void DrainRecords() override {
    while (heartbeats_.TryReceive(&r_.in, 0) >= 0) {
    }
  }
  int ReadExpander() override { return DYOGetRemoteExpanderHB(); }
  bool StoreExpanderAlive(bool alive) override {
    return DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_REMOTE_ALIVE_BY_EXPANDER_HB, alive ? "yes" : "no") ==
           0;
  }
  int LocalRole() override { return view_.LocalRole(); }
  int RemoteRole() override { return view_.RemoteRole(); }
  int RuntimeOperation() override { return view_.RuntimeOperation(); }
  bool RescanOnPassive() override { return RescanHealthyStatusOnPassive(); }
  bool ReloadRuntimeStatus() override { return DYOReloadRuntimeStatus() == 0; }
  bool SendReport(uint32_t bits, uint32_t last_reported) override {
    std::memcpy(r_.report.data, &bits, sizeof bits);
    std::memcpy(r_.report.data + sizeof bits, &last_reported, sizeof last_reported);
    return StampMonitorRecord(&r_.report) && requests_.Send(&r_.report) == 0;
  }
  bool SendFailback() override { return sc::RequestMaintainLock(sc::kFailbackRemote); }
  bool RemoteAliveByNet() override { return view_.RemoteAliveByNet(); }
  bool SendNetHeartbeat() override {
    return StampMonitorRecord(&r_.heartbeat) && to_remote_.Send(&r_.heartbeat) == 0;
  }

 private:
  Records& r_;
  StatusView view_;
  msg::CachedQueue heartbeats_{DYO_QUEUE_HEARTBEAT};
  msg::CachedQueue requests_{DYO_QUEUE_MGR_REQUEST};
  msg::CachedQueue to_remote_{DYO_QUEUE_TO_REMOTE};
};

}  // namespace
}  // namespace dyo::hb

void DYOMonitorHeartbeat() {
  using namespace dyo::hb;
  static Records records;  // zero pages until used: no allocation per pass
  if (dyo::msg::OpenQueue(DYO_QUEUE_HEARTBEAT) < 0) {
    DYO_ERR("DYOMonitorHeartbeat() failed");
    return;
  }
  dyo::PrepareMonitorRecord(&records.report, DYOCmd::HeartbeatStatusChanged, "Heartbeat status changed");
  records.report.dataSize = 2 * sizeof(uint32_t);
  dyo::PrepareMonitorRecord(&records.heartbeat, DYOCmd::NetHeartbeat, "Heartbeat send");

  QueueHeartbeatEnv env(records);
  const HeartbeatLimits limits = HeartbeatLimits::FromTimings();
  HeartbeatState state = HeartbeatState::Initial(env.LocalRole());
  for (;;) {
    HeartbeatPass(state, env, limits);
    dyo::SleepFor(dyo::timing::kHeartbeatPass);
  }
}
