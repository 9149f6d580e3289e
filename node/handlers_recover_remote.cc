// Command 31: the administrator's recovery of the partner from the node with
// the good system. The good node hands over its array identities and, when
// the system versions differ, serves its recover archive; the partner
// rewrites its boot flash, reports back, answers and only then restarts.
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/conf_store.h"
#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/hw_queries.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "daemon/lib/process.h"
#include "daemon/lib/runtime_status.h"
#include "node/event_log.h"
#include "node/md_uuid.h"
#include "node/mgr_handlers.h"
#include "node/recover_archive.h"
#include "node/recover_check.h"
#include "node/recover_pending.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace {

int Failed() {
  if (DYOReloadRuntimeStatus() != 0) DYO_ERR("Failed to reload runtime status");
  if (DYOReloadRemoteRuntimeStatus() != 0) DYO_ERR("Failed to reload remote runtime status");
  return -1;
}

// The configured partner serial; "" when none or unreadable.
std::string PartnerSerial() {
  char sn[DYO_CONF_SN_SIZE] = {};
  if (DYOGetRemoteSerialNumber(sn, sizeof sn) != 0) return "";
  sn[sizeof sn - 1] = '\0';
  return sn;
}

// True when both nodes report the same system version.
bool SameHostVersion() {
  char local[32] = {}, remote[32] = {};
  if (DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_HOST_VERSION, local, sizeof local) != 1) return false;
  if (DYOGetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_HOST_VERSION, remote, sizeof remote) != 1) return false;
  local[sizeof local - 1] = remote[sizeof remote - 1] = '\0';
  return std::strcmp(local, remote) == 0;
}

int RecoverOrigin(DYO_MSG* msg) {
  if (DYOHWGetEncListStatus(DYO_NODE_REMOTE) != 1) {
    DYO_ERR("Validation fail, remote enc list is not matched");
    return Failed();
  }
  // The partner's success notice is accepted only for the configured partner.
  const std::string partner = PartnerSerial();
  if (partner.empty()) {
    DYO_ERR("No partner serial is configured, refusing to recover the partner");
    return Failed();
  }
  if (DYOSetRuntimeStatus(DYO_OP_RECOVER) != 0) DYO_ERR("Failed to set recover status");
  if (DYOSetRemoteRuntimeStatus(DYO_OP_RECOVER) != 0) DYO_ERR("Failed to set recover status");
  DYOKivoLogSet(1, DYO_EVENT_RECOVER_REMOTE, partner.c_str(), nullptr, nullptr, nullptr);
  DYO_AUTO_RECOVER_ARG arg{};
  if (KIVODYOGetMDUUIDFromSATADOM(arg.md0Uuid, sizeof arg.md0Uuid, arg.md1Uuid, sizeof arg.md1Uuid) != 0) {
    DYO_ERR("Failed to get MD uuid from SATADOM");
    return Failed();
  }
  if (!dyo::recover::StartPendingRecovery(partner)) return Failed();
  if (!SameHostVersion()) {
    arg.needOverride = 1;
    // The listening socket is ready when this returns: no pause is needed.
    if (SendRecoverFileToRemoteNoWait() != 0) {
      DYO_ERR("Failed to send recover file to remote");
      dyo::recover::TakePendingRecovery(partner);
      return Failed();
    }
  }
  std::memset(msg->data, 0, sizeof msg->data);
  std::memcpy(msg->data, &arg, sizeof arg);
  msg->dataSize = sizeof arg;
  msg->sendToRemote = 1;
  return 0;
}

// Restarts this node in a detached child shortly after the answer went out.
bool RestartAfterAnswer() {
  const pid_t pid = DYOProcForkDetached("recover restart");
  if (pid == 0) {
    dyo::SleepFor(dyo::timing::kRecoverRestartDelay);
    _exit(DYOFlashModeReboot() < 0 ? 1 : 0);
  }
  return pid > 0;
}

int RecoverPeer(DYO_MSG* msg) {
  DYO_AUTO_RECOVER_ARG arg{};
  if (msg->dataSize != sizeof arg) {
    DYO_ERR("Error input size, expected: %zu, actual: %u", sizeof arg, msg->dataSize);
    return Failed();
  }
  std::memcpy(&arg, msg->data, sizeof arg);
  msg->dataSize = 0;
  // An active node keeps its system: refused before anything is written.
  const int role = DYOGetLocalRole();
  if (role == DYO_ROLE_ACTIVE || role < 0) {
    DYO_ERR("Local role is %d, refusing to be recovered by the partner", role);
    return Failed();
  }
  if (DYOHandleAutoRecover(arg) != 0) {
    DYO_ERR("Failed to do recover");
    return Failed();
  }
  if (NotifyRecoverSuccess() != 0) {
    DYO_ERR("Failed to notify remote that recovering is success");
    return Failed();
  }
  if (!RestartAfterAnswer()) {
    DYO_ERR("Failed to reboot");
    return Failed();
  }
  DYO_NOTICE("Recovered from the partner, restarting");
  return 0;
}

int RecoverReturn(const DYO_MSG* msg) {
  if (DYOPartnerOutcome(msg) == 0) return 0;
  const std::string partner = PartnerSerial();
  DYOKivoLogSet(3, DYO_EVENT_RECOVER_REMOTE_FAIL, partner.c_str(), nullptr, nullptr, nullptr);
  dyo::recover::TakePendingRecovery(partner);
  return Failed();
}

}  // namespace

int DYOHandleRecoverRemote(DYO_MSG* msg) {
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      return RecoverOrigin(msg);
    case DYOPass::kPeer:
      return RecoverPeer(msg);
    case DYOPass::kReturn:
      return RecoverReturn(msg);
  }
  return -1;
}
