// The volume and hardware monitor (process "HW-Volume-Monitor"). The passive
// node first brings its copy of the partner's spaces, arrays and enclosure
// chains up to date (UpdateSpaceRAID, UpdateMDInfo, UpdateHWInfo once the
// partner is alive by network, each until it works). Then every
// kVolumeMonitorPass the active node scans arrays and spaces, sends the
// changes to the partner, adjusts the system array and reports a possible
// volume crash; every node refreshes its inventory, keeps its failed-hardware
// keys current and watches the tasks that block a power-off. The decisions
// are in daemon/lib (volume_pass, hw_failed_update, halt_blocking); this file
// gives them the node library and the manager.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/halt_check.h"
#include "core/hw_queries.h"
#include "core/mgr_client.h"
#include "core/status_store.h"
#include "daemon/lib/halt_blocking.h"
#include "daemon/lib/hw_failed_update.h"
#include "daemon/lib/status_view.h"
#include "daemon/lib/volume_pass.h"
#include "daemon/mgr_start.h"
#include "daemon/monitors.h"
#include "node/command_table.h"
#include "node/hw_info.h"
#include "node/platform_board.h"
#include "node/power_off_check.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace dyo::volmon {
namespace {

// Asks this node's manager for `cmd` with `data`; the reply's payload is
// dropped, its size kept.
Reply Ask(DYOCmd cmd, bool wait, void* data = nullptr, uint32_t size = 0, int64_t timeout = 0) {
  DYO_MGR_REQ req{};
  req.commandType = DYOCmdId(cmd);
  req.dataIn = data;
  req.dataInSize = size;
  req.waitResponse = wait ? 1 : 0;
  req.timeout = timeout;
  Reply reply;
  reply.rc = DYOSendReqToMgr(&req);
  reply.dataOutSize = req.dataOut != nullptr ? req.dataOutSize : 0;
  free(req.dataOut);
  return reply;
}

StatusView& View() {
  static StatusView view;
  return view;
}

int CheckHealthy() { return DYOCheckHealthyStatus(nullptr); }

HwInfoUpdater& Hw() {
  static HwInfoUpdater updater(HwProbes{
      [] { return View().LocalRole(); },
      [](char* buf, int size) { return DYOHWGetFailedHardware(buf, size); },
      [](char* buf, int size) { return DYOHWGetFailedEncHardware(buf, size); },
      [] { return KIVOIsTormdReady() == 1; },
      [](const std::string& text) {
        return DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_FAILED_HARDWARE, text.c_str());
      },
      [](const std::string& text) {
        return DYOSetHAStatus(DYO_NODE_HA, DYO_STATUS_FAILED_ENC_HARDWARE, text.c_str());
      },
      []() -> std::optional<std::string> {
        char buf[kFailedHardwareSize] = {};
        if (DYOGetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_FAILED_HARDWARE, buf, sizeof buf) != 1) {
          return std::nullopt;
        }
        buf[sizeof buf - 1] = '\0';
        return std::string(buf);
      },
      [] { return Ask(DYOCmd::SyncEncFanStatus, true).rc; },
      CheckHealthy,
  });
  return updater;
}

HaltBlocking& Halt() {
  static HaltBlocking halt(HaltProbes{
      [] { return View().LocalRole(); },
      [] { return View().RemoteRole(); },
      [] { return View().RuntimeOperation(); },
      [] { return View().RemoteAliveByNet(); },
      [] { return View().RemoteAliveByExpander(); },
      [](int node) {
        char buf[DYO_HALT_TEXT_SIZE] = {};
        return DYOGetHAStatus(node, DYO_STATUS_BLOCKING_TASKS, buf, sizeof buf) == 1;
      },
      [] { return DYORemoveHAStatus(DYO_NODE_LOCAL, DYO_STATUS_BLOCKING_TASKS); },
      [](DYO_POWEROFF_CHECK* result) { return DYOGetPowerOffSystemCheck(result); },
      [](int flags, DYO_HALT_CHECK* record) { return KIVODYOCheckHaltOpt(flags, record, 1); },
      CheckHealthy,
  });
  return halt;
}

// Whether the next UpdateHWInfo must write every key again.
bool force_hw_update = false;

VolumeProbes RealProbes() {
  return VolumeProbes{
      [] { return View().LocalRole(); },
      [] { return View().RemoteAliveByNet(); },
      [] { return DYOHWGetMemory(DYO_NODE_REMOTE); },
      [] {
        int32_t target = DYO_NODE_REMOTE;
        return Ask(DYOCmd::SetFlagForUpdataHWData, false, &target, sizeof target).rc;
      },
      [] { return DYOHWScanAllMDInfo(); },
      [](char* text, int size) { return DYOHWScanAllSpaceRAID(text, size); },
      [] { return Ask(DYOCmd::UpdateSpaceRAID, true); },
      [] { return Ask(DYOCmd::UpdateMDInfo, true); },
      [] { return DYOHWRefreshHWInfo(0); },
      [] { return DYOHWIsDiskUpdatedFromLastCalled(); },
      [](bool take) {
        static FILE* handle = nullptr;
        return KIVODYOAdjustSystemRaidLock(&handle, take ? 1 : 0);
      },
      [] { return DYOHWGetMD0DiskCount(); },
      [] { return KIVODYOAdjustSystemDisk(); },
      [] { return Ask(DYOCmd::VolumeCrash, false).rc; },
      [] { return UpdateHWInfo(&force_hw_update); },
      [] { return checkHaltBlocking(); },
      [] { return DYOHWIsSpaceBusyBefore(); },
      [] { return DYOHWGetSpaceBusyStatus(); },
      CheckHealthy,
  };
}

// Sends `cmd` to this node's manager, waiting up to kHwRefreshReplyWait,
// every kVolumeMonitorSetupRetry until it works. False when the node stopped
// being passive meanwhile (a takeover: there is no partner to ask).
bool SendUntilDone(DYOCmd cmd, const char* name) {
  for (;;) {
    const Reply reply = Ask(cmd, true, nullptr, 0, timing::kHwRefreshReplyWait.count());
    if (reply.rc == DYO_MGR_REQ_OK) return true;
    DYO_ERR("Failed to send %s to the partner: %d; retrying", name, reply.rc);
    if (View().LocalRole() != DYO_ROLE_PASSIVE) return false;
    SleepFor(timing::kVolumeMonitorSetupRetry);
  }
}

// The passive node's first exchange: the active node's spaces and arrays
// come over, and the two enclosure chains are judged on the active node.
void InitialExchange() {
  DYO_NOTICE("Monitor: Start to initial md and space info");
  while (!View().RemoteAliveByNet()) {
    if (View().LocalRole() != DYO_ROLE_PASSIVE) return;
    SleepFor(timing::kVolumeMonitorSetupRetry);
  }
  if (!SendUntilDone(DYOCmd::UpdateSpaceRAID, "UpdateSpaceRAID") ||
      !SendUntilDone(DYOCmd::UpdateMDInfo, "UpdateMDInfo") ||
      !SendUntilDone(DYOCmd::UpdateHWInfo, "UpdateHWInfo")) {
    return;
  }
  DYO_NOTICE("Monitor: Initial md and space info finished");
  // The inputs of the healthy word that were missing until now are there:
  // the stored word must not keep saying "unreadable".
  if (CheckHealthy() != 0) DYO_ERR("Failed to check runtime status");
}

}  // namespace
}  // namespace dyo::volmon

int UpdateHWInfo(bool* force) { return dyo::volmon::Hw().Update(force); }

int checkHaltBlocking() { return dyo::volmon::Halt().Check(); }

void DYOMonitorVolumeStatus() {
  using namespace dyo;
  mgr::WaitKORBootDone();
  if (DYOHWInitialMDInfoAndEncList() != 0) DYO_ERR("Failed to initial md and enc list");
  const int md0Count = volmon::View().LocalRole() == DYO_ROLE_ACTIVE ? DYOHWGetMD0DiskCount() : 0;
  if (volmon::View().LocalRole() == DYO_ROLE_PASSIVE) volmon::InitialExchange();
  if (DYOHWSetDiskChange() != 0) DYO_ERR("Failed to set disk chagned");
  static volmon::VolumePass pass(volmon::RealProbes(), md0Count);
  for (;;) {
    const bool ok = pass.Run();
    SleepFor(ok ? timing::kVolumeMonitorPass : timing::kVolumeMonitorErrorPass);
  }
}
