// The recovery commands a partner answers: the boot information a booting
// node asks for (BootAskRemoteInfo) and the notice that a node was recovered
// (AutoRecoverSuccess), which records the recovered node as the partner when
// this node decided to recover it.
#include <cstring>
#include <string>

#include "core/conf_store.h"
#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/kv_file.h"
#include "core/peer_text.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_store.h"
#include "node/mgr_handlers.h"
#include "node/recover_internal.h"
#include "node/recover_pending.h"
#include "node/role_queries.h"
#include "node/role_transition.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

constexpr char kHaConf[] = "/usr/kivo/etc/kivodyo/ha.conf";

bool SetRemoteThirdHost(const char* value) {
  if (DYOSetHAStatus(DYO_NODE_REMOTE, DYO_STATUS_IS_THE_THIRD_HOST, value) != 0) {
    DYO_ERR("Failed to set remote third host information");
    return false;
  }
  return true;
}

// The identity record a partner sent, or false when the record is too short
// or unfit to store.
bool ReadIdentity(const DYO_MSG* msg, DYO_NODE_IDENTITY* out) {
  if (msg->dataSize != sizeof *out) {
    DYO_ERR("Error input size, expected: %zu, actual: %u", sizeof *out, msg->dataSize);
    return false;
  }
  DYO_NODE_IDENTITY raw{};
  std::memcpy(&raw, msg->data, sizeof raw);
  // The serial and the MAC list may be stored in ha.conf: refused unless they
  // end within their fields and hold no control character or quote.
  if (!dyo::peer::IsClean(raw.sn, sizeof raw.sn) || !dyo::peer::IsClean(raw.macList, sizeof raw.macList)) {
    DYO_ERR("Bad serial or MAC list in the received identity");
    return false;
  }
  *out = dyo::recover::TerminatedIdentity(raw);
  return true;
}

// Writes one partner key into the node's own ha.conf (passive node).
bool SetLocalConfKey(int keyId, const char* value) {
  const char* key = DYOGetConfKey(DYO_NODE_REMOTE, keyId);
  if (key == nullptr) {
    DYO_ERR("Failed to get key");
    return false;
  }
  return KLIBCFileSetKeyValue(dyo::RootPath(kHaConf).c_str(), key, value, "%s=\"%s\"\n") == 1;
}

int RecordPartnerOnActive(const DYO_NODE_IDENTITY& id) {
  if (DYOSetHAConf(DYO_NODE_REMOTE, DYO_CONF_SN, id.sn) != 0) {
    DYO_ERR("Failed to set remote SN to ha conf");
    return -1;
  }
  if (DYOSetHAConf(DYO_NODE_REMOTE, DYO_CONF_MAC_ALL, id.macList) != 0) {
    DYO_ERR("Failed to set remote mac list to ha conf");
    return -1;
  }
  return 0;
}

int RecordPartnerOnPassive(const DYO_NODE_IDENTITY& id) {
  if (id.role == DYO_ROLE_ACTIVE) {
    DYO_ERR("Remote is still active, no permission to recover remote");
    return -1;
  }
  if (DYOMountMDAndSetHAConf(DYO_NODE_REMOTE, DYO_CONF_SN, id.sn) != 0) {
    DYO_ERR("Failed to mount md0 and set ha conf for sn");
    return -1;
  }
  if (DYOMountMDAndSetHAConf(DYO_NODE_REMOTE, DYO_CONF_MAC_ALL, id.macList) != 0) {
    DYO_ERR("Failed to mount md0 and set ha conf for mac");
    return -1;
  }
  if (!SetLocalConfKey(DYO_CONF_SN, id.sn)) {
    DYO_ERR("Failed to set remote SN to ha conf");
    return -1;
  }
  if (!SetLocalConfKey(DYO_CONF_MAC_ALL, id.macList)) {
    DYO_ERR("Failed to set remote mac list to ha conf");
    return -1;
  }
  return 0;
}

}  // namespace

namespace {

// The check both recovery questions (7 and 30) run on the asker's identity
// record: the asker is no third host until the check says so. False (logged)
// when the record is unfit or the check failed.
bool CheckAsker(const DYO_MSG* msg, dyo::recover::Asker from, DYO_RECOVER_CHECK_ANSWER* answer) {
  DYO_NODE_IDENTITY identity{};
  if (!ReadIdentity(msg, &identity) || !SetRemoteThirdHost("no")) return false;
  char asker[DYO_MSG_SN_SIZE] = {};
  std::memcpy(asker, msg->sn, sizeof asker - 1);
  if (dyo::recover::CheckIfRecoverRemote(answer, asker, &identity, dyo::recover::DefaultRecoverCheckEnv(),
                                         from) != 0) {
    DYO_ERR("Failed to check if recover remote");
    return false;
  }
  return true;
}

// The answer replaces the identity record in the message.
int PutAnswer(DYO_MSG* msg, const DYO_RECOVER_CHECK_ANSWER& answer) {
  std::memset(msg->data, 0, sizeof(DYO_NODE_IDENTITY));
  std::memcpy(msg->data, &answer, sizeof answer);
  msg->dataSize = sizeof answer;
  return 0;
}

}  // namespace

int DYOHandleBootAskRemoteInfo(DYO_MSG* msg) {
  DYO_RECOVER_CHECK_ANSWER answer{};
  // The asker waits for this answer in its boot procedure: nothing here
  // waits on the asker, so the answer comes within its wait.
  if (!CheckAsker(msg, dyo::recover::Asker::kBooting, &answer)) return -1;
  answer.installing = DYOIsInstalling();
  if (answer.notPartner != 0) {
    DYO_NOTICE("Remote host is not a partner of HA");
    if (!SetRemoteThirdHost("yes")) return -1;
  }
  return PutAnswer(msg, answer);
}

namespace {

// The partner's side of 30: the check for a running partner, whose status it
// sets, and a verdict on it.
int AskRecoverPeer(DYO_MSG* msg) {
  DYO_RECOVER_CHECK_ANSWER answer{};
  if (!CheckAsker(msg, dyo::recover::Asker::kRunning, &answer)) return -1;
  if (answer.doRecover == 0) {
    if (answer.isPartner == 0) {
      DYO_NOTICE("Remote host is not a partner of HA");
    } else {
      DYO_NOTICE("Remote host is a partner of HA but is in junior mode");
    }
    if (!SetRemoteThirdHost("yes")) return -1;
  }
  return PutAnswer(msg, answer);
}

// The asker's side of 30's answer: recover from the partner and restart, or
// note that the partner does not count this node as its partner.
int AskRecoverReturn(const DYO_MSG* msg) {
  if (DYOPartnerOutcome(msg) != 0) return -1;
  DYO_RECOVER_CHECK_ANSWER answer{};
  if (msg->dataSize != sizeof answer) {
    DYO_ERR("Error input size, expected: %zu, actual: %u", sizeof answer, msg->dataSize);
    return -1;
  }
  std::memcpy(&answer, msg->data, sizeof answer);
  if (answer.doRecover != 0) {
    DYO_AUTO_RECOVER_ARG arg{};
    std::memcpy(&arg, &answer.fileServed, sizeof arg);
    if (DYOHandleAutoRecover(arg) != 0) {
      DYO_ERR("Failed to do auto-recover");
      return -1;
    }
    if (NotifyRecoverSuccess() != 0) {
      DYO_ERR("Failed to notify remote that recovering is success");
      return -1;
    }
    if (DYOFlashModeReboot() < 0) {
      DYO_ERR("Failed to reboot");
      return -1;
    }
    // The restart is under way: this node answers nothing more.
    return 0;
  }
  if (answer.notPartner != 0 && DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_IS_THE_THIRD_HOST, "yes") != 0) {
    DYO_ERR("Failed to set local third host information");
    return -1;
  }
  return 0;
}

}  // namespace

int DYOHandleAskRemoteToChkIfRecover(DYO_MSG* msg) {
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      msg->sendToRemote = 1;
      return 0;
    case DYOPass::kPeer:
      return AskRecoverPeer(msg);
    case DYOPass::kReturn:
      return AskRecoverReturn(msg);
  }
  return -1;
}

int DYOHandleAutoRecoverSuccess(DYO_MSG* msg) {
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      msg->sendToRemote = 1;
      return 0;
    case DYOPass::kPeer: {
      DYO_NODE_IDENTITY identity{};
      if (!ReadIdentity(msg, &identity)) return -1;
      msg->dataSize = 0;
      // Only the node this one decided to recover becomes its partner.
      if (!dyo::recover::TakePendingRecovery(identity.sn)) {
        DYO_ERR("No recovery of %s is pending, refusing its success notice", identity.sn);
        return -1;
      }
      const int role = DYOGetLocalRole();
      int ret = -1;
      if (role == DYO_ROLE_ACTIVE) {
        ret = RecordPartnerOnActive(identity);
      } else if (role == DYO_ROLE_PASSIVE) {
        ret = RecordPartnerOnPassive(identity);
      } else {
        DYO_ERR("Local role is %d, should not receive remote recover success", role);
      }
      msg->dataSize = 0;
      return ret;
    }
    case DYOPass::kReturn:
      msg->dataSize = 0;
      return DYOPartnerOutcome(msg);
  }
  return -1;
}
