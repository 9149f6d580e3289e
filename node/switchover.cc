// Switchover (11) and failover (48): the active node checks that the hand-over
// is safe, marks both nodes with the move, names the partner in the
// switch-over marker, answers, and demotes itself in a detached child; the
// partner then loses it and takes over.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/conf_store.h"
#include "core/constraint.h"
#include "core/dyo_types.h"
#include "core/healthy_bits.h"
#include "core/kv_file.h"
#include "core/status_queries.h"
#include "daemon/lib/runtime_status.h"
#include "node/event_log.h"
#include "node/mgr_handlers.h"
#include "node/role_move.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace dyo::move {
namespace {

constexpr char kManualTrigger[] = "Manual Trigger";

const char* MoveName(int op) { return op == DYO_OP_FAILOVER ? "failover" : "switchover"; }

bool IsMoveOperation(int op) {
  return op == DYO_OP_TAKEOVER || op == DYO_OP_SWITCHOVER || op == DYO_OP_FAILOVER;
}

// The partner's serial from ha.conf; empty when it is not there.
std::string PartnerSerial() {
  char sn[DYO_CONF_SN_SIZE] = {};
  if (DYOGetHAConf(DYO_NODE_REMOTE, DYO_CONF_SN, sn, sizeof sn) != 1) return {};
  sn[sizeof sn - 1] = '\0';
  return sn;
}

// "healthy status 0x8000 forbids a switchover (mask 0x3a6de2d1): partner-not-by-net".
std::string ForbiddenBy(uint32_t word, uint32_t mask, int op) {
  char head[128];
  std::snprintf(head, sizeof head, "healthy status 0x%X forbids a %s (mask 0x%x)", word, MoveName(op), mask);
  std::string text = head;
  const char* sep = ": ";
  for (uint32_t bit = 1; bit != 0; bit <<= 1) {
    if ((word & mask & bit) == 0) continue;
    const char* name = healthy::BitName(bit);
    text += sep;
    text += name != nullptr ? name : "unnamed bit";
    sep = ", ";
  }
  return text;
}

// The clean-up of a refused or failed hand-over: both nodes' operations
// reloaded, no marker left, the failure in the event log.
void UndoHandOver(MoveSystem& sys, const std::string& partner_sn) {
  DYOKivoLogSet(3, DYO_EVENT_SWITCHOVER_FAIL, partner_sn.c_str(), nullptr, nullptr, nullptr);
  if (sys.ReloadLocal() != 0) DYO_ERR("Failed to reset ha runtime status");
  if (sys.ReloadRemote() != 0) DYO_ERR("Failed to reset ha runtime status");
  unlink(RootPath(kSwitchOverMarker).c_str());
}

// Steps up to the fork, all of which leave nothing behind when they refuse.
// Empty when the hand-over may start, else the reason.
std::string Refusal(MoveSystem& sys, uint32_t mask, int op) {
  if (DYOGetLocalRole() != DYO_ROLE_ACTIVE) {
    DYO_ERR("Local is not active node");
    return "this node is not active";
  }
  uint32_t word = 0;
  if (sys.CheckHealthyStatus(&word) != 0) {
    DYO_ERR("Failed to get healthy status");
    return "the healthy status could not be evaluated";
  }
  if ((word & healthy::kUnreadable) != 0)
    DYO_NOTICE("Has read failed no read healthy status: %X (LOG ONLY)", word);
  if ((word & mask) != 0) {
    DYO_ERR("There are some reason can not failover, healthy status: %X", word);
    return ForbiddenBy(word, mask, op);
  }
  DYO_HALT_CHECK halt{};
  if (sys.CheckHaltBlocking(&halt) < 0) {
    DYO_ERR("Failed to check halt events");
    return "the halt-blocking tasks could not be checked";
  }
  halt.originText[sizeof halt.originText - 1] = '\0';
  halt.partnerText[sizeof halt.partnerText - 1] = '\0';
  if ((halt.originHas != 0 && halt.originText[0] != '\0') ||
      (halt.partnerHas != 0 && halt.partnerText[0] != '\0')) {
    DYO_ERR("Pedding switchover for halt blocking tasks. Active: %s, Passive:%s", halt.originText,
            halt.partnerText);
    return std::string("halt blocking tasks: active: ") + (halt.originHas != 0 ? halt.originText : "") +
           "; passive: " + (halt.partnerHas != 0 ? halt.partnerText : "");
  }
  return {};
}

}  // namespace

void PutReason(DYO_MSG* msg, const std::string& reason) {
  const size_t n = std::min(reason.size(), sizeof msg->data - 1);
  std::memcpy(msg->data, reason.data(), n);
  msg->data[n] = '\0';
  msg->dataSize = static_cast<uint32_t>(n + 1);
}

int DoSwitchover(MoveSystem& sys, uint32_t mask, int op, std::string* reason) {
  // A second hand-over while one runs is refused before anything is touched:
  // the running one's marker and operations must stay.
  const int current = DYOGetOriginalRuntimeStatus() & DYO_RUNTIME_OP_MASK;
  if (IsMoveOperation(current)) {
    DYO_ERR("Another switchover, failover or takeover is in progress (operation 0x%X)", current);
    if (reason != nullptr) *reason = "another switchover, failover or takeover is in progress";
    DYOKivoLogSet(3, DYO_EVENT_SWITCHOVER_FAIL, PartnerSerial().c_str(), nullptr, nullptr, nullptr);
    return -1;
  }
  std::string why = Refusal(sys, mask, op);
  std::string partner_sn;
  if (why.empty()) {
    if (DYOSetRuntimeStatus(op) != 0) {
      DYO_ERR("Failed to set ha runtime status");
      why = "this node's runtime status could not be marked";
    } else if (sys.SetRemoteOperation(op) != 0) {
      DYO_ERR("Failed to set remote ha runtime status");
      why = "the partner's runtime status could not be marked";
    }
  }
  if (why.empty()) {
    partner_sn = PartnerSerial();
    if (partner_sn.empty()) {
      DYO_ERR("Failed to read remote sn from conf.");
      why = "the partner's serial is not configured";
    }
  }
  if (why.empty()) {
    const std::string marker = RootPath(kSwitchOverMarker);
    if (KLIBCFileSetKeyValue(marker.c_str(), "promote_host_sn", partner_sn.c_str(), "%s=\"%s\"\n") != 1) {
      DYO_ERR("Failed to set value of key (path:%s, key:%s, value:%s)", marker.c_str(), "promote_host_sn",
              partner_sn.c_str());
      why = "the switchover marker could not be written";
    }
  }
  if (why.empty()) {
    const pid_t pid = sys.ForkDetached();
    if (pid == 0) {
      sys.ExitChild(DemoteChild(sys));
      return 0;
    }
    if (pid > 0) return 0;
    DYO_ERR("Failed to fork()");
    why = "the demote could not be started";
  }
  DYO_ERR("Switchover failed");
  if (partner_sn.empty()) partner_sn = PartnerSerial();
  UndoHandOver(sys, partner_sn);
  if (reason != nullptr) *reason = why;
  return -1;
}

int DemoteChild(MoveSystem& sys) {
  if (DYOSetConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_SWITCHOVER, "yes") != 0)
    DYO_ERR("Failed to set local constraint");
  sys.DemoteDelay();
  sys.Demote();
  // The requester was told success; the partner still carries the move's
  // operation and the marker still names it: put everything back.
  DYO_ERR("Failed to demote");
  if (DYOCleanConstraint(DYO_NODE_LOCAL, DYO_CONSTRAINT_SWITCHOVER) < 0)
    DYO_ERR("Failed to reset local constraint");
  if (sys.ReloadLocal() != 0) DYO_ERR("Failed to reload runtime status");
  if (sys.ReloadRemote() != 0) DYO_ERR("Failed to reload remote runtime status");
  unlink(RootPath(kSwitchOverMarker).c_str());
  DYOKivoLogSet(3, DYO_EVENT_SWITCHOVER_FAIL, PartnerSerial().c_str(), nullptr, nullptr, nullptr);
  return 1;
}

}  // namespace dyo::move

extern "C" int DYODoSwitchover(unsigned mask, int op) {
  return dyo::move::DoSwitchover(dyo::move::NodeMoveSystem(), mask, op, nullptr);
}

namespace {

// The handler's side of 11 and 48: the reason of a refusal goes back to the
// requester in the record's data.
int HandOver(DYO_MSG* msg, uint32_t mask, int op) {
  std::string reason;
  const int rc = dyo::move::DoSwitchover(dyo::move::NodeMoveSystem(), mask, op, &reason);
  if (rc == 0) {
    msg->dataSize = 0;
  } else {
    dyo::move::PutReason(msg, reason);
  }
  return rc;
}

}  // namespace

int DYOHandleSwitchOver(DYO_MSG* msg) {
  char sn[DYO_CONF_SN_SIZE] = {};
  if (DYOGetHAConf(DYO_NODE_REMOTE, DYO_CONF_SN, sn, sizeof sn) != 1)
    DYO_ERR("Failed to read remote sn from conf.");
  sn[sizeof sn - 1] = '\0';
  DYO_NOTICE("Switchover of the active role to %s: %s", sn, dyo::move::kManualTrigger);
  DYOKivoLogSet(3, DYO_EVENT_SWITCHOVER, sn, dyo::move::kManualTrigger, nullptr, nullptr);
  return HandOver(msg, dyo::move::kSwitchoverMask, DYO_OP_SWITCHOVER);
}

int DYOHandleFailOver(DYO_MSG* msg) { return HandOver(msg, dyo::move::kFailoverMask, DYO_OP_FAILOVER); }
