// The volume and hardware monitor (process "HW-Volume-Monitor"), its set-up
// and its inventory refresh: both nodes' host sections of the hardware
// information ("Memory", "EncListStatus", the enclosure chain) are filled
// through UpdateHWInfo (26) and kept current. The passive node first sends
// UpdateHWInfo once the partner is alive by network, every
// kVolumeMonitorSetupRetry until it works; then every node refreshes its
// inventory whenever the disks-changed flag is up (raised once at the start,
// so the first pass refreshes), and the active node asks a partner whose
// record it lacks to send it again. The array and storage-space scans of the
// loop are not in this build.
#include <cstdint>
#include <cstdlib>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/hw_queries.h"
#include "core/mgr_client.h"
#include "daemon/lib/status_view.h"
#include "daemon/mgr_start.h"
#include "daemon/monitors.h"
#include "node/command_table.h"
#include "node/hw_info.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace dyo::volmon {
namespace {

// Passes of the active node without the partner's record (while the partner
// is alive by network) before the partner is asked to send it again.
constexpr int kMissingRemotePasses = 4;

// The passive node's first exchange: its inventory goes to the active node,
// which judges it and answers with both chains.
void InitialExchange(StatusView& view) {
  DYO_NOTICE("Monitor: Start to initial md and space info");
  // A node that stops being passive meanwhile (a takeover) has no partner
  // to send to.
  while (!view.RemoteAliveByNet()) {
    if (view.LocalRole() != DYO_ROLE_PASSIVE) return;
    SleepFor(timing::kVolumeMonitorSetupRetry);
  }
  while (DYOHWRefreshHWInfo(1) != 0) {
    DYO_ERR("Failed to send UpdateHWInfo to the partner; retrying");
    if (view.LocalRole() != DYO_ROLE_PASSIVE) return;
    SleepFor(timing::kVolumeMonitorSetupRetry);
  }
  DYO_NOTICE("Monitor: Initial md and space info finished");
  // The inputs of the healthy word that were missing until now are there:
  // the stored word must not keep saying "unreadable".
  if (DYOCheckHealthyStatus(nullptr) != 0) DYO_ERR("Failed to check runtime status");
}

// Asks the partner to refresh its inventory (its disks-changed flag).
bool AskRemoteUpdate() {
  int32_t target = DYO_NODE_REMOTE;
  DYO_MGR_REQ req{};
  req.commandType = DYOCmdId(DYOCmd::SetFlagForUpdataHWData);
  req.dataIn = &target;
  req.dataInSize = sizeof target;
  const int rc = DYOSendReqToMgr(&req);
  free(req.dataOut);
  if (rc != DYO_MGR_REQ_OK) {
    DYO_ERR("Failed to ask remote update data: %d", rc);
    return false;
  }
  return true;
}

class VolumeMonitor {
 public:
  // True when the pass had no error.
  bool Pass();

 private:
  void WatchRemoteRecord();

  StatusView view_;
  int missing_remote_ = 0;
};

void VolumeMonitor::WatchRemoteRecord() {
  if (DYOHWGetMemory(DYO_NODE_REMOTE) >= 1 || !view_.RemoteAliveByNet()) {
    missing_remote_ = 0;
    return;
  }
  if (++missing_remote_ < kMissingRemotePasses) return;
  missing_remote_ = 0;
  AskRemoteUpdate();
}

bool VolumeMonitor::Pass() {
  const int role = view_.LocalRole();
  if (role != DYO_ROLE_PASSIVE && role != DYO_ROLE_JUNIOR) WatchRemoteRecord();
  if (DYOHWRefreshHWInfo(0) != 0) {
    DYO_ERR("Failed to refresh hwinfo (disk, enclosure)");
    return false;
  }
  return true;
}

}  // namespace
}  // namespace dyo::volmon

void DYOMonitorVolumeStatus() {
  using namespace dyo;
  static volmon::VolumeMonitor monitor;
  StatusView view;
  mgr::WaitKORBootDone();
  if (view.LocalRole() == DYO_ROLE_PASSIVE) volmon::InitialExchange(view);
  if (DYOHWSetDiskChange() != 0) DYO_ERR("Failed to set disk chagned");
  for (;;) {
    const bool ok = monitor.Pass();
    SleepFor(ok ? timing::kVolumeMonitorPass : timing::kVolumeMonitorErrorPass);
  }
}
