// Network link change (command 16), on the active node: counts the monitored
// interfaces lost on each node and fails over when this node keeps being
// worse off than its partner.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "core/sz_list_ptr.h"
#include "daemon/failover_triggers.h"
#include "daemon/trigger_event.h"
#include "daemon/trigger_probes.h"
#include "messaging/msg_queue.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace {

using dyo::trig::Outcome;
using dyo::trig::P;
namespace timing = dyo::timing;

// The interface status list travels in at most this many bytes.
constexpr uint32_t kIfStatusMax = 36;
// The cluster heartbeat interface, entry 0 of every status list.
constexpr char kHeartbeatIf[] = "mon.hb0";

// One look's counts: monitored entries, those lost here and those lost on the partner; remoteKnown
// is set only when the expander heartbeat reads 1, the partner is alive by network and its list
// was read with the right size.
struct Lost {
  int monitored = 0;
  int local = 0;
  int remote = 0;
  bool remoteKnown = false;
};

// A node's interface status list: one entry per interface, entry 0 the
// heartbeat interface; a bond's members follow its own entry after ":".
bool ReadList(int node, std::vector<std::string>* out, int* present) {
  char text[256] = {};
  *present = DYOGetHAStatus(node, DYO_STATUS_HOST_IF_STATUS, text, sizeof text);
  // Anything but 1 from the store fails the read; *present keeps that result so Count can tolerate
  // a 0 for the partner's list.
  if (*present != 1) return false;
  if (!dyo::SplitText(text, ",", out)) {
    DYO_ERR("Failed to strsep monitor list");
    return false;
  }
  // Keeps only the part before ':', so a bond entry such as "yes:no" becomes "yes" and its
  // members' states are not counted; an entry without ':' stays whole.
  for (auto& entry : *out) entry = entry.substr(0, entry.find(':'));
  return true;
}

// Writes the node's failed-interface names, then sets the all-failed flag to "yes" or removes it;
// either write failing makes the look fail.
bool Publish(int node, const std::vector<std::string>& failed, bool all) {
  if (DYOSetHAStatus(node, DYO_STATUS_FAILED_INTERFACES, dyo::trig::JoinNames(failed).c_str()) != 0) {
    DYO_ERR("Failed to set %s failed interface", node == DYO_NODE_LOCAL ? "local" : "remote");
    return false;
  }
  const int rc = all ? DYOSetHAStatus(node, DYO_STATUS_ALL_INTERFACES_FAILED, "yes")
                     : DYORemoveHAStatus(node, DYO_STATUS_ALL_INTERFACES_FAILED);
  if (rc != 0) {
    DYO_ERR("Failed to remove %s failed interface", node == DYO_NODE_LOCAL ? "local" : "remote");
    return false;
  }
  return true;
}

// One look at both nodes' links; false on a failure (retried).
bool Count(Lost* lost) {
  const int expander = P().expanderHeartbeat();
  const bool net = P().aliveByNet() != 0;
  DYO_CONF_IF_INFO info{};
  if (DYOGetConfIfInfo(&info) != 0) {
    DYO_ERR("Failed to get net info");
    return false;
  }
  std::vector<std::string> local;
  std::vector<std::string> remote;
  int present = 0;
  if (!ReadList(DYO_NODE_LOCAL, &local, &present)) {
    DYO_ERR("Failed to read ha conf");
    return false;
  }
  bool remoteNormal = ReadList(DYO_NODE_REMOTE, &remote, &present);
  // The partner's list may be missing (present 0) or unreadable while the network says the partner
  // is down; its counts are then skipped instead of failing the look.
  if (!remoteNormal && present != 0 && net) {
    DYO_ERR("Failed to read ha status");
    return false;
  }
  // Entry 0 is the heartbeat interface, entry p the configured interface p.
  const size_t entries = static_cast<size_t>(std::clamp(info.configuredCount, 0, DYO_CONF_IF_MAX - 1)) + 1;
  // With configuredCount 2 there must be 3 entries; a partner list of another size only makes the
  // partner unknown, while a bad local list fails the look.
  if (remoteNormal && remote.size() != entries) remoteNormal = false;
  if (local.size() != entries) {
    DYO_ERR("Bad eth list mon:%d local:%d remote:%d isRemoteDataNormal:%d", static_cast<int>(entries),
            static_cast<int>(local.size()), static_cast<int>(remote.size()), remoteNormal ? 1 : 0);
    return false;
  }
  *lost = Lost{};
  std::vector<std::string> localFailed;
  std::vector<std::string> remoteFailed;
  for (size_t i = 0; i < entries; ++i) {
    // The heartbeat interface's monitored flag lives in ifs[0]; entry i of the list matches
    // configured interface i-1.
    const bool monitored = i == 0 ? info.ifs[0].monitored != 0 : info.configured[i - 1].monitored != 0;
    if (!monitored) continue;
    const char* field = i == 0 ? kHeartbeatIf : info.configured[i - 1].name;
    const std::string name(field, strnlen(field, DYO_CONF_IF_NAME_SIZE));
    ++lost->monitored;
    if (local[i] != "yes") {
      ++lost->local;
      localFailed.push_back(name);
    }
    if (remoteNormal && remote[i] != "yes") {
      ++lost->remote;
      remoteFailed.push_back(name);
    }
  }
  const bool any = lost->monitored > 0;
  // The all-failed flag needs at least one monitored entry; with none monitored it is removed.
  if (!Publish(DYO_NODE_LOCAL, localFailed, any && lost->local == lost->monitored)) return false;
  if (remoteNormal && !Publish(DYO_NODE_REMOTE, remoteFailed, any && lost->remote == lost->monitored))
    return false;
  lost->remoteKnown = expander == 1 && net && remoteNormal;
  return true;
}

// This node is worse off: every monitored link lost while the partner still
// has one, or some lost while the partner has lost none.
bool WorseThanPartner(const Lost& l) {
  // With 3 monitored: local 3, remote 1 is worse; local 1, remote 0 is worse; local 1, remote 1 is
  // not.
  return (l.local == l.monitored && l.remote != l.monitored) || (l.local > 0 && l.remote == 0);
}

// Looks again every kTriggerObservePause while this node stays worse off and fails over on the
// kTriggerObservations-th worse look, failed looks not resetting that count; it stops when the
// partner is unknown or this node is not worse off, and ends with kFailed after more than
// kNetLinkRetries failures.
Outcome Evaluate() {
  int observations = 0;
  int failures = 0;
  Lost lost;
  Outcome outcome = Outcome::kNothing;
  for (;;) {
    bool ok = Count(&lost);
    if (ok && !lost.remoteKnown) {
      DYO_NOTICE("Unknow remote link data");
      break;
    }
    if (ok && !WorseThanPartner(lost)) break;
    if (ok && ++observations >= timing::kTriggerObservations) {
      DYO_NOTICE("Trigger failover because net link lost %d %d %d", lost.monitored, lost.local, lost.remote);
      const int rc = DYOTriggerFaileover("Network Interface Lost.");
      if (rc != -1) {
        // A result of 0 means the failover started; any other result except -1 ends with nothing
        // done.
        outcome = rc == 0 ? Outcome::kFailoverStarted : Outcome::kNothing;
        break;
      }
      DYO_ERR("Failed to switch over");
      // A refused trigger (-1) is retried like a failed look; the observation count is already at
      // the threshold, so the next worse look triggers again.
      ok = false;
    }
    if (ok) {
      dyo::SleepFor(timing::kTriggerObservePause);
      continue;
    }
    if (++failures > timing::kNetLinkRetries) {
      DYO_ERR("Failed to handle net core lost. Reach max retry times");
      outcome = Outcome::kFailed;
      break;
    }
    DYO_ERR("Failed to handle net core lost, Wait and retry");
    dyo::SleepFor(timing::kTriggerRetryPause);
  }
  DYO_NOTICE("Net link lost status (monitor:%d, local lost:%d, remote lost:%d)", lost.monitored, lost.local,
             lost.remote);
  return outcome;
}

// The sender's interface status list, bounded and terminated.
bool StoreSenderList(const DYO_MSG* msg) {
  // An empty message leaves the stored list as it was.
  if (msg->dataSize == 0) return true;
  char text[kIfStatusMax + 1] = {};
  // At most kIfStatusMax bytes go into a zeroed buffer one byte larger, so the text always ends in
  // a terminator.
  std::memcpy(text, msg->data, std::min(msg->dataSize, kIfStatusMax));
  const int node = DYOIsMsgFromLocal(&msg->isRequest) ? DYO_NODE_LOCAL : DYO_NODE_REMOTE;
  if (DYOSetHAStatus(node, DYO_STATUS_HOST_IF_STATUS, text) != 0) {
    DYO_ERR("Failed to write local if status to ha.status");
    return false;
  }
  return true;
}

const dyo::trig::EventTexts kTexts{
    "Failed to set link changed status",
    "Failed to get lock for net changed",
    "Net link changed flag is empty",
    "Failed to unlock for net chang",
    "Fail to get ha status for net link change",
    "Get net link changed flag. go to recheck",
};

}  // namespace

int HandleNetLinkChanged(DYO_MSG* msg) {
  const int role = DYOGetLocalRole();
  // Only the active node evaluates link changes; on any other role the command fails.
  if (role != DYO_ROLE_ACTIVE) {
    DYO_ERR("Get net link change on non-active role: %d", role);
    return -1;
  }
  // The sender's list is stored first so that Evaluate, run through RunEvent, reads it.
  if (!StoreSenderList(msg)) return -1;
  return dyo::trig::RunEvent(dyo::sc::kEventNetLink, DYO_STATUS_NET_LINK_CHANGED, kTexts, Evaluate);
}
