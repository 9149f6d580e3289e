// The manager's main: prepare the node's status, start the servers and the
// peer-communication daemon, settle the role, start the state controller,
// the handlers and the monitors, finish the role's duties, mark the boot done
// and keep house for ever.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/mgr_client.h"
#include "core/process_priority.h"
#include "core/serial_number.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "daemon/boot_procedure.h"
#include "daemon/daemon_entry.h"
#include "daemon/housekeeping.h"
#include "daemon/lib/process.h"
#include "daemon/lib/runtime_status.h"
#include "daemon/mgr_children.h"
#include "daemon/mgr_start.h"
#include "daemon/monitors.h"
#include "daemon/state_controller.h"
#include "node/event_log.h"
#include "node/heartbeat.h"
#include "node/lan_check.h"
#include "node/mgr_handler.h"
#include "node/pair_join.h"
#include "node/version_check.h"
#include "platform/log.h"

namespace {

using dyo::mgr::StartContext;

// DYOMgrHandler returns only when the handler stops, so the log marks that end; Fork then ends the
// child with _exit(1).
void LocalHandler() {
  DYOMgrHandler(DYO_QUEUE_LOCAL_HANDLER);
  DYO_ERR("MgrHandlerRoutine() exits");
}
void RemoteHandler() {
  DYOMgrHandler(DYO_QUEUE_FROM_REMOTE);
  DYO_ERR("MgrHandlerRoutine() exits");
}
// These wrappers give each server the void() signature that Proc and MgrChildren::Fork require.
void ExpanderHeartbeat() { DYOSetExpanderHeartbeat(); }
void VersionServer() { DYOSrvToResRemoteDaemonVersionChk(); }
void VersionServerV1() { DYOSrvToResRemoteDaemonVersionChk_v1(); }
void DaemonTransferServer() { DYOBootSrvToSendDaemonToRemote(); }
void LanCheckServer() { DYOSrvToResRemoteLanChk(); }

struct Proc {
  const char* name;
  void (*routine)();
};

// The loop stops at the first failed fork and returns false; the children forked before it stay
// recorded in `children`, so Fail stops them too.
bool ForkAll(dyo::MgrChildren& children, std::initializer_list<Proc> procs, const char* failure) {
  for (const Proc& p : procs) {
    if (!children.Fork(p.name, p.routine)) {
      DYO_ERR("%s", failure);
      return false;
    }
  }
  return true;
}

// The failed start: stop what it created, release the boot locks.
int Fail(StartContext& ctx) {
  // Always returns -1. It stops the children first, then releases this node's boot lock if one is
  // held, and finally asks the partner to release its own; a failed partner request is only
  // logged.
  DYO_ERR("HA manager is not running normally");
  ctx.children.StopAll();
  if (ctx.bootLock != nullptr) DYOFileUnlock(&ctx.bootLock);
  if (DYOUnlockRemoteBootLock() != 0) DYO_ERR("Failed to notify pair to unlock for boot procedure");
  return -1;
}

// Steps 9 to 17: servers, peer link, role, state controller, handlers and
// monitors.
bool StartProcesses(StartContext& ctx) {
  // The five servers are forked before the communication daemon and before the role is settled.
  if (!ForkAll(ctx.children,
               {{"Set-Expander-Heartbeat", ExpanderHeartbeat},
                {"Check-Remote-Version", VersionServer},
                {"Check-Remote-Version-V1", VersionServerV1},
                {"Boot-Server-Send-Daemon-to_Remote", DaemonTransferServer},
                {"Server-Response-Remote", LanCheckServer}},
               "Failed to fork()"))
    return false;
  if (DYORunCommunicationDaemon() != 0) {
    DYO_ERR("Failed to run communication daemon");
    return false;
  }
  if (!dyo::mgr::SettleRole(ctx)) return false;

  dyo::sc::StateControllerInit();
  if (dyo::sc::StartStateControllerThreads() != 0) return false;
  // kThreadPairs local handlers are forked first, then the same number of handlers for requests
  // from the partner.
  for (int i = 0; i < dyo::sc::kThreadPairs; ++i)
    if (!ForkAll(ctx.children, {{"StateController-to-Local-Handler", LocalHandler}},
                 "Failed to fork for mgr handler"))
      return false;
  for (int i = 0; i < dyo::sc::kThreadPairs; ++i)
    if (!ForkAll(ctx.children, {{"Remote-to-Local-Handler", RemoteHandler}},
                 "Failed to fork for mgr handler"))
      return false;

  // The local handler is marked ready only after every handler has been forked; the partner is
  // then told, and a failed notice is only logged.
  if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_LOCAL_HANDLER_READY, "yes") != 0) {
    DYO_ERR("Failed to set is_local_handler_ready status");
    return false;
  }
  if (NotifyRemoteHandlerReady() != 0) DYO_ERR("Failed to notify remote handler ready");

  if (!ForkAll(ctx.children,
               {{"Monitor-Heartbeat", DYOMonitorHeartbeat},
                {"Monitor-Network-Status", DYOMonitorNetStatus},
                {"Monitor-Sync-Status-N-Conf", DYOMonitorAndSendInfoToRemote}},
               "Failed to fork()"))
    return false;
  // DYOGetLocalRole reads the role that SettleRole fixed above, so the service monitor starts only
  // on an active node.
  if (DYOGetLocalRole() == DYO_ROLE_ACTIVE) dyo::mgr::StartServiceMonitor();
  return ForkAll(ctx.children, {{"HW-Volume-Monitor", DYOMonitorVolumeStatus}}, "Failed to fork()");
}

}  // namespace

extern "C" int KIVODYOMgrDaemonMain(int argc, char** argv) {
  StartContext ctx;
  // argv[1] names the start stage, for example "check_stage"; without it the start fails before
  // anything is forked.
  if (argc != 2) {
    DYO_ERR("Error parameter, argc = %d", argc);
    return Fail(ctx);
  }
  ctx.stage = argv[1];
  if (!KLIBCSupportDualhead()) {
    DYO_ERR("Twinhold is not supported on this model");
    return Fail(ctx);
  }
  if (DYOSetPriority(-15, 0x2000, -1000) != 0) DYO_ERR("Failed to set priority");
  // Nothing that talks to the partner runs without the pair's own key.
  if (!dyo::pairing::AwaitPairKey(ctx.stage == "check_stage")) {
    DYO_ERR("This node's pair key file is unusable: mend or remove it, then restart the node");
    return Fail(ctx);
  }
  ctx.restarted = DYOHasMgrDaemonRestarted() == 1;
  dyo::mgr::EnableRcPower();
  // Initialisation is skipped when DYOHasMgrDaemonRestarted reports 1, so a restarted manager
  // keeps the node's prepared status.
  if (!ctx.restarted && DYOInitializeMgr(ctx.stage.c_str()) != 0) {
    DYO_ERR("Failed to initialize for ha mgr");
    return Fail(ctx);
  }
  // The partner's boot-done status is reset to "0" before the stage is entered, so only a notice
  // that arrives during this start marks the partner as done.
  if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_REMOTE_BOOT_DONE_STATUS, "0") != 0) {
    DYO_ERR("Failed to initial remote_boot_done_status");
    DYO_ERR("Failed to initialize boot done status");
    return Fail(ctx);
  }
  if (!dyo::mgr::EnterStage(ctx)) return Fail(ctx);
  if (!StartProcesses(ctx)) return Fail(ctx);
  // The partner's version is compared after the processes start, except in the check stage.
  if (ctx.stage != "check_stage") dyo::mgr::CheckPartnerVersion();
  if (!dyo::mgr::RoleDuties(ctx)) return Fail(ctx);

  // The boot stage is marked done before the boot locks are released; if this write fails, Fail
  // still stops every child.
  if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_BOOT_STAGE, std::to_string(DYO_BOOT_STAGE_DONE).c_str()) !=
      0) {
    DYO_ERR("Failed to set boot status as boot done");
    return Fail(ctx);
  }
  if (ctx.bootLock != nullptr) DYOFileUnlock(&ctx.bootLock);
  if (DYOUnlockRemoteBootLock() != 0) DYO_ERR("Failed to notify pair to unlock for boot procedure");
  // A negative time code is only logged, and housekeeping still receives it.
  const int64_t time_code = static_cast<int64_t>(DYOGetTimeCode());
  if (time_code < 0) DYO_ERR("Failed to get time code, %ld", static_cast<long>(time_code));
  DYO_NOTICE("HA manager is now running");

  // The welcome event and the wake-up run only on an active node; ctx.wake was set by RoleDuties
  // and cleared there after a failover, takeover or finished switchover.
  if (DYOGetLocalRole() == DYO_ROLE_ACTIVE) {
    char sn[DYO_MSG_SN_SIZE] = {};
    DYOGetOriginalSerialNumber(sn, sizeof sn);
    DYOKivoLogSet(1, DYO_EVENT_WELCOME, sn, nullptr, nullptr, nullptr);
    if (ctx.wake && DYOWakeUpRemote() != 0) DYO_ERR("Failed to wake up remote");
  }
  // Housekeeping is the manager's last step and keeps running for the rest of the process.
  DYOMgrHousekeeping(time_code);
}
