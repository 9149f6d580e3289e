#include "daemon/lib/heartbeat_step.h"

#include "core/dyo_types.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace dyo::hb {
namespace {

int Passes(std::chrono::seconds period) {
  const auto n = period / timing::kHeartbeatPass;
  return n > 0 ? static_cast<int>(n) : 1;
}

void SetBit(HeartbeatState& s, uint32_t bit, bool on) {
  const bool was = (s.bits & bit) != 0;
  if (was == on) return;
  s.bits = on ? (s.bits | bit) : (s.bits & ~bit);
  s.changed = true;
}

// Step 1: the network heartbeat.
void LookAtNetwork(HeartbeatState& s, HeartbeatEnv& env, const HeartbeatLimits& limits) {
  const Receipt r = env.TakeRecord();
  if (r == Receipt::kHeartbeat) {
    SetBit(s, kAliveByNet, true);
    env.DrainRecords();  // two heartbeats within a pass count as one
    s.since_net_heartbeat = 0;
    return;
  }
  if (s.since_net_heartbeat >= limits.loss_passes) SetBit(s, kAliveByNet, false);
}

// Step 2: the expander heartbeat, read every pass.
void LookAtExpander(HeartbeatState& s, HeartbeatEnv& env) {
  const int hb = env.ReadExpander();
  if (hb != 1 && hb != 0 && hb != -1) {
    DYO_ERR("Unknown return value on get remote expander hb");
    return;
  }
  const bool alive = hb == 1;
  if (s.first_pass) s.changed = true;
  SetBit(s, kAliveByExpander, alive);
  // The store is written only when it would change; a failed write is tried
  // again at the next pass.
  if (s.stored_expander == alive) return;
  if (env.StoreExpanderAlive(alive))
    s.stored_expander = alive;
  else
    DYO_ERR("Failed to set remote is alive by expander hb: %s", alive ? "yes" : "no");
}

// Step 3: a passive node that lost its partner (or sees a junior one).
void WatchPassive(HeartbeatState& s, HeartbeatEnv& env, const HeartbeatLimits& limits) {
  const bool watch =
      env.LocalRole() == DYO_ROLE_PASSIVE && (s.bits == 0 || env.RemoteRole() == DYO_ROLE_JUNIOR);
  if (!watch) {
    s.hang = 0;
    s.rescan = 0;
    return;
  }
  if (++s.rescan >= limits.rescan_passes) {
    s.rescan = 0;
    if (env.RescanOnPassive()) s.force_report = true;
  }
  const int op = env.RuntimeOperation();
  if (op != DYO_OP_SWITCHOVER && op != DYO_OP_FAILOVER) return;
  if (++s.hang < limits.hang_passes) return;
  DYO_ERR("Switchover/failover timeout[%ds], reload healthy status[%d].", s.hang, op);
  if (env.ReloadRuntimeStatus()) {
    s.force_report = true;
    s.hang = 0;
  } else {
    DYO_ERR("Reload healthy status failed");
  }
}

// Step 4: the report to the state controller.
void Report(HeartbeatState& s, HeartbeatEnv& env) {
  if (!s.changed && !s.force_report) return;
  if (!env.SendReport(s.bits, s.last_reported)) {
    DYO_ERR("ERROR: Failed to send message that pair is lost to host ha mgr");
    return;  // the change stays recorded: reported again at the next pass
  }
  s.force_report = false;
  if (s.changed) {
    s.changed = false;
    s.last_reported = s.bits;
  }
  if (s.bits != 0) return;
  DYO_NOTICE("Failback: send failback to state controller");
  if (!env.SendFailback()) DYO_ERR("Failed to send failback all remote lock msg");
}

// Step 6: the network heartbeat to the partner.
void SendHeartbeat(HeartbeatState& s, HeartbeatEnv& env, const HeartbeatLimits& limits) {
  if (s.since_send < limits.send_passes) {
    ++s.since_send;
    return;
  }
  if (!env.RemoteAliveByNet()) return;
  if (env.SendNetHeartbeat())
    s.since_send = 0;
  else
    DYO_ERR("Failed to send network hearbeat.");
  ++s.since_send;
}

}  // namespace

HeartbeatLimits HeartbeatLimits::FromTimings() {
  return {Passes(timing::kNetHeartbeatLoss), Passes(timing::kNetHeartbeatPeriod),
          Passes(timing::kPassiveRescanPeriod), Passes(timing::kOperationHangLimit)};
}

HeartbeatState HeartbeatState::Initial(int local_role) {
  HeartbeatState s;
  const bool show_yourself = local_role == DYO_ROLE_ACTIVE || local_role == DYO_ROLE_JUNIOR;
  s.bits = show_yourself ? 0 : (kAliveByNet | kAliveByExpander);
  s.last_reported = s.bits;
  return s;
}

void HeartbeatPass(HeartbeatState& s, HeartbeatEnv& env, const HeartbeatLimits& limits) {
  LookAtNetwork(s, env, limits);
  LookAtExpander(s, env);
  WatchPassive(s, env, limits);
  Report(s, env);
  ++s.since_net_heartbeat;
  SendHeartbeat(s, env, limits);
  s.first_pass = false;
}

}  // namespace dyo::hb
