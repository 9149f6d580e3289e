// What the triggers read of the partner and of the disks, gathered in one
// place so tests can play the hardware. The process's probes call the real
// functions; only tests replace them.
#pragma once

#include <functional>

#include "node/enc_list_info.h"

namespace dyo::trig {

struct Probes {
  // The partner's expander heartbeat: 1 seen, 0 not seen, -1 read failed.
  std::function<int()> expanderHeartbeat;
  // 1 when the partner is alive by network.
  std::function<int()> aliveByNet;
  // Refreshes the inventory of both nodes. 0 or -1.
  std::function<int()> refreshBothSides;
  // Reads a node's host record (DYO_NODE_LOCAL or DYO_NODE_REMOTE). 0 or -1.
  std::function<int(int, DYO_ENC_LIST_INFO*)> readHost;
};

// The probes of this process.
Probes& P();

// The partner's channels read now: bit 0 network, bit 1 expander heartbeat
// (the heartbeat change's derivation). *expanderFailed, when given, tells
// whether the expander read failed (its bit is then clear).
int FreshHeartbeatBits(bool* expanderFailed = nullptr);

}  // namespace dyo::trig
