// The network monitor (process "Monitor-Network-Status"): every
// kNetMonitorPass it samples the cluster link and the configured interfaces,
// publishes their link, speed and static-address lists, tries to rebuild the
// peer link over the LAN when a link comes back while the partner is seen
// only by expander heartbeat, and reports lost and returned links to the
// state controller (NetLinkChanged on queue 1). The texts, the counters and
// the sampling are in daemon/lib; this file ties them to the stores, the
// queue and the clock.
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/conf_store.h"
#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "daemon/lib/if_status_text.h"
#include "daemon/lib/monitor_record.h"
#include "daemon/lib/net_link_counters.h"
#include "daemon/lib/net_sample_plan.h"
#include "daemon/lib/one_child.h"
#include "daemon/lib/status_view.h"
#include "daemon/mgr_start.h"
#include "daemon/monitors.h"
#include "messaging/queue_cache.h"
#include "node/lan_check.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/net_sdk.h"
#include "platform/timings.h"

namespace dyo::netmon {
namespace {

constexpr int kPassSeconds = static_cast<int>(timing::kNetMonitorPass.count());
constexpr int kMonitorListSize = DYO_CONF_MONITOR_IF_SIZE;

// Writes `value` to `key` when it differs from what was last written; a
// failed write is tried again on the next pass. True when it was written.
bool WriteOnChange(int node, int key, const std::string& value, std::optional<std::string>* last,
                   const char* failure) {
  if (*last && **last == value) return false;
  if (DYOSetHAStatus(node, key, value.c_str()) != 0) {
    DYO_ERR("%s", failure);
    last->reset();
    return false;
  }
  *last = value;
  return true;
}

class NetMonitor {
 public:
  NetMonitor() {
    PrepareMonitorRecord(&record_, DYOCmd::NetLinkChanged, "NET_LINK_CHANGED");
    record_.dataSize = kStatusTextSize;
  }

  void Pass();

 private:
  void PublishStaticLists(const std::vector<PlanEntry>& plan);
  void PublishLinks(const std::vector<LinkSample>& samples);
  void CheckMonitorList();
  void Count(const std::vector<LinkSample>& samples);
  void BuildUpCommunication();
  bool Report();

  DYO_MSG record_;
  msg::CachedQueue requests_{DYO_QUEUE_MGR_REQUEST};
  StatusView view_;
  LinkCounters counters_;
  ReconfigWait reconfig_;
  OneChild lan_check_;
  std::optional<std::string> statics_, no_static_, status_, speeds_;
  std::string status_text_;
  bool change_ = false;
  bool recheck_ = false;
  // A reported change alters the pair's evaluation on both nodes (the active
  // node derives each node's failed interfaces from it): the word is asked
  // for again on the next pass, once the state controller has taken it in.
  bool reported_ = false;
  bool monitor_list_logged_ = false;
};

void NetMonitor::PublishStaticLists(const std::vector<PlanEntry>& plan) {
  std::vector<bool> flags;
  std::vector<std::string> without;
  for (size_t i = 1; i < plan.size(); ++i) {
    const bool is_static = plan[i].valid && net::IsStaticIp(plan[i].name);
    flags.push_back(is_static);
    if (plan[i].monitored && !is_static) without.push_back(plan[i].name);
  }
  if (WriteOnChange(DYO_NODE_LOCAL, DYO_STATUS_IF_HAS_STATIC_IP, FlagsText(flags), &statics_,
                    "Failed to set ha status"))
    recheck_ = true;
  if (view_.LocalRole() == DYO_ROLE_ACTIVE &&
      WriteOnChange(DYO_NODE_HA, DYO_STATUS_MONITORED_IF_NO_STATIC_IP, JoinNames(without), &no_static_,
                    "Failed to set ha status"))
    recheck_ = true;
}

void NetMonitor::PublishLinks(const std::vector<LinkSample>& samples) {
  status_text_ = StatusText(samples);
  const std::string speeds = SpeedText(samples);
  if (status_ && *status_ == status_text_ && speeds_ && *speeds_ == speeds) return;
  if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_IF_STATUS, status_text_.c_str()) != 0 ||
      DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_IF_SPEED, speeds.c_str()) != 0) {
    DYO_ERR("Failed to set ha status for host if and IP");
    status_.reset();
    speeds_.reset();
    return;
  }
  status_ = status_text_;
  speeds_ = speeds;
}

// The monitored-interface list is read here only to say, once, that a node
// that should have it cannot read it.
void NetMonitor::CheckMonitorList() {
  char list[kMonitorListSize] = {};
  if (DYOGetHAConf(DYO_NODE_HA, DYO_CONF_MONITOR_IF, list, sizeof list) >= 0) {
    monitor_list_logged_ = false;
    return;
  }
  if (monitor_list_logged_) return;
  const int role = view_.LocalRole();
  if (role == DYO_ROLE_ACTIVE) {
    DYO_ERR("Failed to read ha conf for monitor if at active");
    monitor_list_logged_ = true;
  } else if (view_.RemoteAliveByNet() && view_.RemoteAliveByExpander() &&
             view_.RemoteRole() == DYO_ROLE_ACTIVE) {
    DYO_ERR(
        "Failed to read ha conf for monitor if at role:%d when expander hb and communication is OK, remote "
        "is "
        "active too.",
        role);
    monitor_list_logged_ = true;
  }
}

void NetMonitor::BuildUpCommunication() {
  const auto started = lan_check_.Run("LAN check after link back", [] {
    if (DYOChkRemoteByLan(0, nullptr, nullptr) == 1) return 0;
    DYO_ERR("Failed to create communication to remote");
    return 1;
  });
  if (started == OneChild::Start::kForkFailed) {
    DYO_ERR("Failed to fork()");
    DYO_ERR("Failed to try to build up communication");
  } else if (started == OneChild::Start::kStillRunning) {
    DYO_DEBUG("A LAN check still runs; none more started");
  }
}

void NetMonitor::Count(const std::vector<LinkSample>& samples) {
  bool came_back = false;
  for (size_t i = 0; i < samples.size(); ++i) {
    const LinkCounters::Step step = counters_.Sample(i, samples[i].up);
    change_ = change_ || step.changed;
    came_back = came_back || step.came_back;
  }
  if (came_back && view_.RemoteAliveByExpander() && !view_.RemoteAliveByNet()) BuildUpCommunication();
}

bool NetMonitor::Report() {
  std::memset(record_.data, 0, kStatusTextSize);
  std::memcpy(record_.data, status_text_.data(), std::min(status_text_.size(), kStatusTextSize - 1));
  if (!StampMonitorRecord(&record_) || requests_.Send(&record_) != 0) {
    DYO_ERR("ERROR: Failed to send message to state ctrl when net core lost");
    return false;
  }
  change_ = false;
  return true;
}

void NetMonitor::Pass() {
  if (reported_) recheck_ = true;
  reported_ = false;
  if (reconfig_.Step(DYOIsNetConfChanging() == 1, kPassSeconds, counters_) == ReconfigWait::Pass::kSkip)
    return;
  DYO_CONF_IF_INFO info;
  if (DYOGetConfIfInfo(&info) != 0) {
    DYO_NOTICE("Failed to get net info.");
    return;
  }
  const std::vector<PlanEntry> plan = SamplePlan(info);
  PublishStaticLists(plan);
  std::vector<LinkSample> samples;
  for (const PlanEntry& e : plan) samples.push_back(SampleEntry(e));
  PublishLinks(samples);
  CheckMonitorList();
  Count(samples);
  if (change_) reported_ = Report();
  // Before this node's boot is done an evaluation only says "unreadable":
  // a due recheck waits for it.
  if (recheck_ && DYOGetLocalBootStage() == DYO_BOOT_STAGE_DONE) {
    if (DYOCheckHealthyStatus(nullptr) != 0) {
      DYO_ERR("Failed to check runtime status");
    } else {
      recheck_ = false;
    }
  }
}

}  // namespace
}  // namespace dyo::netmon

void DYOMonitorNetStatus() {
  static dyo::netmon::NetMonitor monitor;
  dyo::mgr::WaitKORBootDone();
  for (;;) {
    monitor.Pass();
    dyo::SleepFor(dyo::timing::kNetMonitorPass);
  }
}
