// Steps of the manager's start that have a job of their own: entering the
// start stage, settling the role, the service monitor, the partner's daemon
// version and the duties of the start role.
#pragma once

#include <cstdio>
#include <string>

#include "daemon/mgr_children.h"

namespace dyo::mgr {

struct StartContext {
  std::string stage;
  bool restarted = false;
  int startRole = 2;  // 1 active duties, 2 passive duties, 4 neither
  bool wake = false;
  FILE* bootLock = nullptr;
  MgrChildren children;
};

// Waits (bounded) for the operating system's boot to be done; a time-out
// is only logged.
void WaitKORBootDone();
// Remote-control power when the model asks for it; failures only log.
void EnableRcPower();
// Step 8: checks and role by start stage. False on a fatal failure (logged).
bool EnterStage(StartContext& ctx);
// Step 11: the boot procedure (check stage only). False on failure.
bool SettleRole(StartContext& ctx);
// Step 16: restart the active node's service monitor.
void StartServiceMonitor();
// Step 18: wait for the enclosures, then check the partner's daemon version.
void CheckPartnerVersion();
// Step 19: the duties of the start role. False on a fatal failure.
bool RoleDuties(StartContext& ctx);

}  // namespace dyo::mgr
