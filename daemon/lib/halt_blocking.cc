// checkHaltBlocking of the volume monitor.
#include "daemon/lib/halt_blocking.h"

#include <utility>

#include "core/dyo_types.h"
#include "platform/log.h"

namespace dyo::volmon {

HaltBlocking::HaltBlocking(HaltProbes probes) : p_(std::move(probes)) {}

// A passive node whose partner is gone, or not active, keeps its own record
// of blocking tasks; once none of them runs the key goes.
int HaltBlocking::Passive() {
  const bool partnerSeen = p_.aliveByNet() || p_.aliveByExpander();
  if ((partnerSeen && p_.remoteRole() == DYO_ROLE_ACTIVE) || !p_.blockingKeyExists(DYO_NODE_LOCAL)) {
    return 0;
  }
  const int op = p_.operation();
  if (op == DYO_OP_TAKEOVER || op == DYO_OP_SWITCHOVER || op == DYO_OP_FAILOVER) {
    DYO_ERR("Exist halt event when switchover/failover/takeover");
    return -1;
  }
  // Any operation under way (an upgrade, a boot-device rewrite of the
  // partner, a recovery) keeps the key as it is.
  if (op != DYO_OP_NONE) return 0;
  DYO_POWEROFF_CHECK result{};
  if (p_.powerOffCheck(&result) != 0) {
    DYO_ERR("Failed to check poweroff task");
    return -1;
  }
  result.text[sizeof result.text - 1] = '\0';
  if (result.kind == 0 || result.text[0] == '\0') {
    const int rc = p_.removeLocalKey();
    if (rc != 0) {
      DYO_ERR("Failed to remove ha status: %d", rc);
      return -1;
    }
    pending_ = true;
  }
  return 0;
}

// 1 when neither node has blocking tasks recorded: nothing to do, not even
// a recheck that is due.
int HaltBlocking::Active() {
  const bool local = p_.blockingKeyExists(DYO_NODE_LOCAL);
  const bool remote = p_.blockingKeyExists(DYO_NODE_REMOTE);
  if (!local && !remote) return 1;
  const int flags = (local ? DYO_HALT_ORIGIN : 0) | (remote ? DYO_HALT_PARTNER : 0);
  DYO_HALT_CHECK record{};
  if (p_.checkHaltOpt(flags, &record) != 0) {
    DYO_ERR("Failed to check halt opt");
    return -1;
  }
  record.originText[sizeof record.originText - 1] = '\0';
  record.partnerText[sizeof record.partnerText - 1] = '\0';
  if (local && (record.originHas == 0 || record.originText[0] == '\0')) pending_ = true;
  if (remote && (record.partnerHas == 0 || record.partnerText[0] == '\0')) pending_ = true;
  return 0;
}

int HaltBlocking::Check() {
  int rc = 0;
  switch (p_.localRole()) {
    case DYO_ROLE_JUNIOR:
      pending_ = false;
      return 0;
    case DYO_ROLE_PASSIVE:
      rc = Passive();
      break;
    case DYO_ROLE_ACTIVE:
      rc = Active();
      break;
    default:
      DYO_ERR("Call check halt blocking in not active role");
      return -1;
  }
  if (rc != 0) return rc < 0 ? rc : 0;
  if (pending_) {
    if (p_.checkHealthy() == 0) {
      pending_ = false;
    } else {
      DYO_ERR("Failed to check healthy status");
    }
  }
  return 0;
}

}  // namespace dyo::volmon
