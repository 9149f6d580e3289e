// The partner's side of a recovery check: from the asking node's identity
// record decide whether it is this node's configured partner, whether its
// boot flash must be rewritten, and hand over the array identities.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/conf_store.h"
#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "daemon/lib/runtime_status.h"
#include "node/md_uuid.h"
#include "node/recover_archive.h"
#include "node/recover_internal.h"
#include "node/recover_pending.h"
#include "node/version_readers.h"
#include "platform/log.h"

namespace dyo::recover {
namespace {

// Every failure of the check gives both nodes their runtime status back (a
// booting asker has none to give back).
int Fail(Asker from = Asker::kRunning) {
  if (DYOReloadRuntimeStatus() != 0) DYO_ERR("Failed to reload runtime status");
  if (from == Asker::kRunning && DYOReloadRemoteRuntimeStatus() != 0)
    DYO_ERR("Failed to reload remote runtime status");
  return -1;
}

// A failure after the recovery was decided: it is no longer pending.
int FailDecided(const char* sn, Asker from) {
  TakePendingRecovery(sn);
  return Fail(from);
}

// True when the asker's system version differs from this node's; an upgrade
// in progress hides any difference.
bool VersionDiffers(const DYO_NODE_IDENTITY& identity) {
  if (DYOIsUpgrading()) return false;
  char local[64] = {};
  if (DYOGetFlashVersion(local, sizeof local) != 0) {
    DYO_ERR("Failed to get local version");
    return false;
  }
  return IdentityVersionText(identity) != local;
}

void CopyBounded(char* dst, size_t size, const char* src) {
  const size_t n = strnlen(src, size - 1);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

}  // namespace

RecoverCheckEnv DefaultRecoverCheckEnv() {
  return {KIVODYOGetMDUUIDFromSATADOM, SendRecoverFileToRemoteNoWait, StartPendingRecovery};
}

DYO_NODE_IDENTITY TerminatedIdentity(const DYO_NODE_IDENTITY& in) {
  DYO_NODE_IDENTITY out{};
  CopyBounded(out.buildNumber, sizeof out.buildNumber, in.buildNumber);
  CopyBounded(out.smallFixNumber, sizeof out.smallFixNumber, in.smallFixNumber);
  CopyBounded(out.sn, sizeof out.sn, in.sn);
  CopyBounded(out.macList, sizeof out.macList, in.macList);
  out.role = in.role;
  return out;
}

std::string IdentityVersionText(const DYO_NODE_IDENTITY& identity) {
  const DYO_NODE_IDENTITY t = TerminatedIdentity(identity);
  return version::FlashVersionText(t.buildNumber, t.smallFixNumber);
}

int CheckIfRecoverRemote(DYO_RECOVER_CHECK_ANSWER* answer, const char* askerSn,
                         const DYO_NODE_IDENTITY* identity, const RecoverCheckEnv& env, Asker from) {
  if (answer == nullptr || askerSn == nullptr || identity == nullptr) {
    DYO_ERR("Bad parameter");
    return -1;
  }
  *answer = {};
  char role_text[4] = {};
  if (DYOGetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_ROLE, role_text, sizeof role_text) != 1) {
    DYO_ERR("Failed to get role from ha status");
    return Fail(from);
  }
  const int role = std::atoi(role_text);
  answer->role = role;
  if (role == DYO_ROLE_JUNIOR) {
    DYO_NOTICE("Local node is in junior mode, should not recover remote");
    return 0;
  }
  const bool version_diff = VersionDiffers(*identity);

  char partner_sn[DYO_CONF_SN_SIZE] = {};
  const int got = DYOGetHAConf(DYO_NODE_REMOTE, DYO_CONF_SN, partner_sn, sizeof partner_sn);
  if (got < 0) {
    if (role == DYO_ROLE_PASSIVE) {
      DYO_NOTICE("Passive get ha.conf failed. SN will be check on remote bootup.");
      return 0;
    }
    DYO_ERR("Failed to get SN from ha conf");
    return Fail(from);
  }
  if (got == 0 || partner_sn[0] == '\0') {
    answer->doRecover = 1;
  } else {
    char asker[DYO_CONF_SN_SIZE] = {};
    CopyBounded(asker, sizeof asker, askerSn);
    if (std::strcmp(partner_sn, asker) != 0) {
      answer->notPartner = 1;
      return 0;
    }
    answer->isPartner = 1;
    if (!version_diff) return 0;
    answer->doRecover = 1;
  }

  if (DYOSetRuntimeStatus(DYO_OP_RECOVER) != 0) DYO_ERR("Failed to set recover status");
  // A booting asker's status is set by its own boot procedure.
  if (from == Asker::kRunning && DYOSetRemoteRuntimeStatus(DYO_OP_RECOVER) != 0)
    DYO_ERR("Failed to set recover status");
  char asker_sn[DYO_CONF_SN_SIZE] = {};
  CopyBounded(asker_sn, sizeof asker_sn, askerSn);
  if (!env.recordPending || !env.recordPending(asker_sn)) {
    DYO_ERR("Failed to record the recovery of %s", asker_sn);
    return Fail(from);
  }
  if (!env.getMdUuids ||
      env.getMdUuids(answer->md0Uuid, sizeof answer->md0Uuid, answer->md1Uuid, sizeof answer->md1Uuid) != 0) {
    DYO_ERR("Failed to get MD uuid from SATADOM");
    return FailDecided(asker_sn, from);
  }
  answer->md0Uuid[sizeof answer->md0Uuid - 1] = '\0';
  answer->md1Uuid[sizeof answer->md1Uuid - 1] = '\0';
  if (version_diff) {
    if (!env.serveRecoverArchive || env.serveRecoverArchive() != 0) {
      DYO_ERR("Failed to send recover file to remote");
      return FailDecided(asker_sn, from);
    }
    // The archive's listening socket is ready: the asker may connect at once.
    answer->fileServed = 1;
  }
  return 0;
}

}  // namespace dyo::recover

extern "C" int ChkIfRecoverRemote(DYO_RECOVER_CHECK_ANSWER* answer, const char* askerSn,
                                  const DYO_NODE_IDENTITY* identity) {
  return dyo::recover::CheckIfRecoverRemote(answer, askerSn, identity,
                                            dyo::recover::DefaultRecoverCheckEnv());
}
