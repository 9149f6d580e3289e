// The passive end of the boot procedure: the local role, the hardware
// monitor's marker and, when the partner says so, the recovery of this
// node's boot flash from the partner first.
#include <cstring>
#include <memory>

#include "core/core_queries.h"
#include "core/dyo_types.h"
#include "core/flag_file.h"
#include "core/status_keys.h"
#include "core/status_store.h"
#include "daemon/boot_procedure.h"
#include "daemon/boot_record.h"
#include "daemon/boot_reply.h"
#include "node/recover_internal.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/timings.h"

namespace {

// The hardware monitor's passive marker; BecomePassive touches it only when its flag is non-zero.
constexpr char kPassiveForTormd[] = "/tmp/dyo/passive_role_for_tormd";

// Stores "2" as the local role in the status store, the value the tests read back after
// BecomePassive.
bool SetLocalRolePassive() {
  if (DYOSetHAStatus(DYO_NODE_LOCAL, DYO_STATUS_ROLE, "2") != 0) {
    DYO_ERR("Failed to set local role(%s) to status", "2");
    return false;
  }
  return true;
}

}  // namespace

// Each try builds a new record with its own message number, sends it, sleeps kAutoRecoverReplyWait
// and looks once for a reply. A reply that is not result 1 is logged and the next try starts. A
// build, send or lookup error returns false at once.
bool dyo::boot::NotifyPartnerRecovered(const DYO_NODE_IDENTITY& payload) {
  // One reply buffer, allocated once and reused by every try.
  std::unique_ptr<DYO_MSG> reply(new (std::nothrow) DYO_MSG{});
  if (!reply) {
    DYO_ERR("Failed to calloc");
    return false;
  }
  for (int attempt = 1; attempt <= dyo::timing::kAutoRecoverTries; ++attempt) {
    const auto msg = dyo::boot::NewPeerRequest(DYOCmd::AutoRecoverSuccess, "AUTO_RECOVER_SUCCESS", true,
                                               &payload, sizeof payload);
    if (!msg || !dyo::boot::SendToPartner(*msg)) return false;
    dyo::SleepFor(dyo::timing::kAutoRecoverReplyWait);
    const auto look = dyo::boot::LookForReply(msg->msgIdn, DYOCmd::AutoRecoverSuccess, reply.get());
    if (look == dyo::boot::ReplyLook::kError) return false;
    if (look == dyo::boot::ReplyLook::kGot) {
      if (reply->result == 1) return true;
      DYO_ERR("Failed to get remote information");
    }
  }
  DYO_ERR("Retry count: %d, failed to wait remote to respond for auto recover success",
          dyo::timing::kAutoRecoverTries);
  return false;
}

int BecomePassive(int flag) {
  DYO_NOTICE("Boot to be passive");
  if (!SetLocalRolePassive()) return -1;
  if (flag != 0 && dyo::flag::Touch(kPassiveForTormd) != 0) {
    DYO_ERR("Failed to set passive role flage for tormd");
    return -1;
  }
  return 0;
}

int AutoRecoverToBePassive(const DYO_BOOT_INFO_REPLY* reply) {
  if (reply == nullptr) {
    DYO_ERR("Error parameter");
    return -1;
  }
  // needOverride follows the partner's fileServed. Each UUID is copied one byte short of its
  // field, so the zeroed last byte of arg stays NUL.
  DYO_AUTO_RECOVER_ARG arg{};
  arg.needOverride = reply->fileServed;
  std::memcpy(arg.md0Uuid, reply->md0Uuid, sizeof arg.md0Uuid - 1);
  std::memcpy(arg.md1Uuid, reply->md1Uuid, sizeof arg.md1Uuid - 1);
  if (DYOHandleAutoRecover(arg) != 0) {
    DYO_ERR("Failed to be recovered by active");
    return -1;
  }
  // The notice carries the MAC-list identity, unlike the boot ask, which carries versions and
  // serial.
  DYO_NODE_IDENTITY payload{};
  if (!dyo::recover::FillLocalIdentity(&payload, dyo::recover::kMacList) ||
      !dyo::boot::NotifyPartnerRecovered(payload)) {
    DYO_ERR("Failed to send notification about recovering success to remote");
    return -1;
  }
  // The role turns passive only after the partner confirmed. When the answer did not name this
  // node as its partner, the call ends here with 0 and no reboot.
  if (!SetLocalRolePassive()) return -1;
  if (reply->isPartner == 0) return 0;
  if (DYOFlashModeReboot() < 0) {
    DYO_ERR("Failed to reboot");
    return -1;
  }
  // A reboot that succeeds does not return here, so getting past this wait means it did not happen
  // and the result is -1.
  dyo::SleepFor(dyo::timing::kOutsideAgentWait);
  DYO_ERR("Waiting reboot timeout");
  return -1;
}
