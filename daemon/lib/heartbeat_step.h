// The decisions of the heartbeat monitor, one pass (one second) at a time:
// what the partner's two heartbeats say, when a change is reported to the
// state controller, when a passive node rescans or reloads a hung operation,
// and when the next network heartbeat leaves. Everything the pass reads or
// does goes through HeartbeatEnv, so a test drives it without clock or queues.
#pragma once

#include <cstdint>
#include <optional>

namespace dyo::hb {

// Bits of the heartbeat word.
inline constexpr uint32_t kAliveByNet = 0x1;
inline constexpr uint32_t kAliveByExpander = 0x2;

// What one look at the heartbeat queue found.
enum class Receipt { kNothing, kHeartbeat, kOtherRecord, kError };

class HeartbeatEnv {
 public:
  virtual ~HeartbeatEnv() = default;
  // Takes at most one record from the heartbeat queue without waiting.
  virtual Receipt TakeRecord() = 0;
  // Empties the heartbeat queue.
  virtual void DrainRecords() = 0;
  // The expander heartbeat reader: 1 seen, 0 not seen, -1 unreadable.
  virtual int ReadExpander() = 0;
  // Stores whether the partner is alive by expander heartbeat. False on failure.
  virtual bool StoreExpanderAlive(bool alive) = 0;
  virtual int LocalRole() = 0;
  virtual int RemoteRole() = 0;
  // The operation nibble of the runtime status (DYO_OP_*).
  virtual int RuntimeOperation() = 0;
  // Rescans the interfaces of the passive node; true when the heartbeat bits
  // must be reported again.
  virtual bool RescanOnPassive() = 0;
  virtual bool ReloadRuntimeStatus() = 0;
  // Puts the HeartbeatStatusChanged record on the request queue.
  virtual bool SendReport(uint32_t bits, uint32_t last_reported) = 0;
  // Asks the state controller to fail back every command held for the partner.
  virtual bool SendFailback() = 0;
  virtual bool RemoteAliveByNet() = 0;
  virtual bool SendNetHeartbeat() = 0;
};

// Pass counts, from the nominal timings and the pass period.
struct HeartbeatLimits {
  int loss_passes;    // passes without a network heartbeat before bit 0 is cleared
  int send_passes;    // passes between two network heartbeats
  int rescan_passes;  // passes between two rescans of a passive node
  int hang_passes;    // passes of a hung switchover or failover before the reload
  static HeartbeatLimits FromTimings();
};

struct HeartbeatState {
  uint32_t bits = 0;
  uint32_t last_reported = 0;
  int since_net_heartbeat = 0;
  int since_send = 0;
  int hang = 0;
  int rescan = 0;
  bool first_pass = true;
  bool changed = false;
  bool force_report = false;
  // What the status store holds for the expander channel, once written.
  std::optional<bool> stored_expander;

  // Bits 0 on an active or junior node (the partner must show itself), both
  // on any other (a passive node assumes the active it just booted beside).
  static HeartbeatState Initial(int local_role);
};

// Runs one pass (the monitor then sleeps one pass period).
void HeartbeatPass(HeartbeatState& s, HeartbeatEnv& env, const HeartbeatLimits& limits);

}  // namespace dyo::hb
