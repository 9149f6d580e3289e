// Service change (command 35): keeps both nodes' failed-service lists and
// fails over when a monitored service fails here that has not failed on the
// partner too.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/conf_store.h"
#include "core/constraint.h"
#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "core/sz_list_ptr.h"
#include "daemon/failover_triggers.h"
#include "daemon/trigger_event.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace {

using dyo::trig::Outcome;
namespace timing = dyo::timing;

// Entries of the configured monitor list, one per possible service.
constexpr size_t kServiceSlots = 16;
constexpr int kListSize = 1024;

// Filled by ReadLists for one evaluation; status, monitored and names are indexed by service slot.
struct Lists {
  std::vector<std::string> status;        // this node's service states
  std::vector<std::string> monitored;     // "yes"/"no" per service slot
  std::vector<std::string> names;         // the service table
  std::vector<std::string> remoteFailed;  // the partner's failed services
};

// Every read must succeed or the evaluation fails.
bool ReadLists(Lists* l) {
  char status[kListSize] = {};
  if (DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_MONITOR_SERVICE_STATUS, status, sizeof status) != 1) {
    DYO_ERR("Failed to read service status");
    return false;
  }
  char conf[DYO_CONF_MONITOR_SERVICE_SIZE + 1] = {};
  if (DYOGetHAConf(DYO_NODE_HA, DYO_CONF_MONITOR_SERVICE, conf, sizeof conf) != 1) {
    DYO_ERR("Failed to read ha.conf in service changed");
    return false;
  }
  if (!dyo::SplitText(status, ",", &l->status)) {
    DYO_ERR("Failed to strsep list in service changed.(%s)", status);
    return false;
  }
  // An empty monitor configuration is rejected rather than read as no monitored services.
  if (conf[0] == '\0') {
    DYO_ERR("Bad input data input:%s  ha.conf:%s in service chagned", status, conf);
    return false;
  }
  if (!dyo::SplitText(conf, ",", &l->monitored)) {
    DYO_ERR("Failed to strsep in service changed");
    return false;
  }
  // The configuration must give exactly kServiceSlots yes/no entries, one per slot.
  if (l->monitored.size() != kServiceSlots) {
    DYO_ERR("Size not equal %d %d", static_cast<int>(l->monitored.size()), static_cast<int>(kServiceSlots));
    return false;
  }
  char names[256] = {};
  if (DYOGetServiceNameList(names, sizeof names) != 0 || !dyo::SplitText(names, " ", &l->names)) {
    DYO_ERR("Failed to strsep in service changed");
    return false;
  }
  char remote[kListSize] = {};
  // A negative result fails; 1 with non-empty text is split into the partner's failed list, any
  // other result leaves that list empty.
  const int got = DYOGetConstraint(DYO_NODE_REMOTE, DYO_CONSTRAINT_FAILED_SERVICES, remote, sizeof remote);
  if (got < 0) {
    DYO_ERR("Failed to get remtoe constraint");
    return false;
  }
  l->remoteFailed.clear();
  if (got == 1 && remote[0] != '\0' && !dyo::SplitText(remote, ",", &l->remoteFailed)) {
    DYO_ERR("Failed to strsep remote contstraint: %s", remote);
    return false;
  }
  return true;
}

// Stores both failed lists; false on a failure.
bool Store(const std::vector<std::string>& local, const std::vector<std::string>& remote) {
  // The local failed-service key is written first; the partner's list is then stored as both its
  // constraint and its status key, an empty list clearing the constraint and writing an empty key.
  if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_FAILED_SERVICES, dyo::trig::JoinNames(local).c_str()) != 0) {
    DYO_ERR("Failed to set ha.status dyo_status_failed_services in service chagned");
    return false;
  }
  if (remote.empty()) {
    if (DYOCleanConstraint(DYO_NODE_REMOTE, DYO_CONSTRAINT_FAILED_SERVICES) < 0 ||
        DYOSetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_FAILED_SERVICES, "") != 0) {
      DYO_ERR("Failed to set rremote constraint");
      return false;
    }
  } else {
    const std::string text = dyo::trig::JoinNames(remote);
    if (DYOSetConstraint(DYO_NODE_REMOTE, DYO_CONSTRAINT_FAILED_SERVICES, text.c_str()) < 0 ||
        DYOSetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_FAILED_SERVICES, text.c_str()) != 0) {
      DYO_ERR("Failed to set rremote constraint");
      return false;
    }
  }
  // The local constraint is cleared when nothing failed here, otherwise set to the same names.
  if (local.empty()) {
    if (DYOCleanConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_FAILED_SERVICES) < 0) {
      DYO_ERR("Failed to clean local constraint");
      return false;
    }
  } else if (DYOSetConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_FAILED_SERVICES,
                              dyo::trig::JoinNames(local).c_str()) < 0) {
    DYO_ERR("Failed to set local constraint");
    return false;
  }
  return true;
}

// Triggers up to kServiceFailoverTries times, pausing kTriggerRetryPause after each -1; 0 means
// the failover started, any other result means nothing was done.
Outcome Failover(const std::vector<std::string>& failed) {
  DYO_NOTICE("Trigger failover because service failed (%s)", dyo::trig::JoinNames(failed).c_str());
  for (int tries = 1;; ++tries) {
    const int rc = DYOTriggerFaileover("Services Failed");
    if (rc != -1) return rc == 0 ? Outcome::kFailoverStarted : Outcome::kNothing;
    DYO_ERR("Failed to failover when service failed");
    if (tries == timing::kServiceFailoverTries) {
      DYO_ERR("Failed to handle net core lost. Reach max retry times");
      return Outcome::kFailed;
    }
    dyo::SleepFor(timing::kTriggerRetryPause);
  }
}

// Walks the slots in order, pairing each with the name at the same position of the service table;
// a status list shorter than the slots ends the walk, logging only when that slot has a name.
Outcome Evaluate() {
  Lists l;
  if (!ReadLists(&l)) return Outcome::kFailed;
  std::vector<std::string> localFailed;
  bool newFailure = false;
  for (size_t i = 0; i < kServiceSlots; ++i) {
    const std::string name = i < l.names.size() ? l.names[i] : "";
    if (l.status.size() < i + 1) {
      if (!name.empty())
        DYO_ERR("Service status size not enought %s -> %d", name.c_str(), static_cast<int>(i));
      break;
    }
    // Unmonitored slots and slots without a name are ignored.
    if (l.monitored[i] != "yes" || name.empty()) continue;
    auto& remote = l.remoteFailed;
    const auto onRemote = std::find(remote.begin(), remote.end(), name);
    // An "error" service is a local failure, and a new one only when the partner's list does not
    // hold it.
    if (l.status[i] == "error") {
      localFailed.push_back(name);
      if (onRemote == remote.end()) newFailure = true;
    } else if (l.status[i] != "skip" && onRemote != remote.end()) {
      remote.erase(onRemote);
    }
  }
  if (!Store(localFailed, l.remoteFailed)) return Outcome::kFailed;
  // Failed here {a,b} with partner {a} makes b new, so a failover is triggered unless MoveRunning
  // reports true; failed here {a} with partner {a} triggers none.
  if (localFailed.empty() || !newFailure || dyo::trig::MoveRunning()) return Outcome::kNothing;
  return Failover(localFailed);
}

const dyo::trig::EventTexts kTexts{
    "Failed to set ha.status for service changed",
    "Handle service changed failed",
    "Get no service changed flag on status",
    "Failed to release mutex lock on service chagne",
    "Failed to check is the service-changed flag is be setted on ha.status",
    "Get service change flag. Check again.",
};

}  // namespace

int HandleServiceChanged(DYO_MSG* msg) {
  // A message with data replaces the stored local service status before the evaluation; without
  // data the stored status is evaluated again.
  if (msg->dataSize > 0) {
    char text[kListSize] = {};
    // At most kListSize-1 bytes are copied into the zeroed buffer so it stays terminated; data
    // starting with a zero byte is refused.
    std::memcpy(text, msg->data, std::min<uint32_t>(msg->dataSize, sizeof text - 1));
    if (text[0] == '\0') {
      DYO_ERR("Bad input: %s", text);
      return -1;
    }
    if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_MONITOR_SERVICE_STATUS, text) != 0) {
      DYO_ERR("Failed to set service list to ha.status");
      return -1;
    }
  }
  return dyo::trig::RunEvent(dyo::sc::kEventService, DYO_STATUS_SERVICE_CHANGED, kTexts, Evaluate);
}
