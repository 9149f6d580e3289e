// Requests the manager carries out or forwards to the partner: logs,
// notifications, the buzzer setting, the password, fan speed, system-disk
// adjustment, bonding and the reset button.
#include <cstring>
#include <string>

#include "core/core_queries.h"
#include "core/core_request.h"
#include "core/dyo_types.h"
#include "core/fan_mode.h"
#include "core/kivo_info.h"
#include "core/kv_file.h"
#include "core/mgr_client.h"
#include "core/passwd_sync.h"
#include "core/status_queries.h"
#include "platform/log.h"
#include "platform/paths.h"

namespace {

// Command numbers for the manager. The tests confirm 45 for the fan mode.
constexpr uint32_t kAdjustSysDisk = 29;
constexpr uint32_t kSendLogToRemote = 34;
constexpr uint32_t kSendBuzzerOffCfgToRemote = 36;
constexpr uint32_t kSyncPWToRemote = 42;
constexpr uint32_t kSetRemoteFanSpeed = 45;
constexpr uint32_t kSendNotifyDataToRemote = 52;
constexpr uint32_t kBonding = 55;
constexpr uint32_t kBondingDone = 56;
constexpr uint32_t kResetButtonPress = 62;
// Passed as SendCommand's wait argument for the requests that wait for a reply.
constexpr int64_t kBondingWait = 30;
constexpr int64_t kResetButtonWait = 15;

// Sends without waiting for a reply. On failure it logs the command number and returns -1.
int SendNoWait(uint32_t command, const void* data, uint32_t size) {
  if (dyo::core::SendCommand(command, data, size, false) == 0) return 0;
  DYO_ERR("Failed to send request: %d", static_cast<int>(command));
  return -1;
}

// Same as SendNoWait, but SendCommand waits for the reply, up to wait.
int SendToStateController(uint32_t command, const void* data, uint32_t size, int64_t wait) {
  if (dyo::core::SendCommand(command, data, size, true, wait) == 0) return 0;
  DYO_ERR("Failed send msg to state controller");
  return -1;
}

}  // namespace

extern "C" int KIVODYOSendLogToRemote(DYO_LOG_RECORD logRecord) {
  // The record is passed by value and sent as its raw bytes, sizeof(DYO_LOG_RECORD) in all.
  return SendNoWait(kSendLogToRemote, &logRecord, sizeof logRecord);
}

extern "C" int KIVODYOSendNotifyDataToRemote(const DYO_NOTIFY_RECORD* data) {
  if (data == nullptr) return -1;
  return SendNoWait(kSendNotifyDataToRemote, data, sizeof *data);
}

extern "C" int KIVODYOSendBuzzerOffCfgToRemote(void) {
  // A missing setting gives -1. An empty setting is sent as a null payload of size 0.
  const auto value = dyo::info::BuzzerSetting();
  if (!value) {
    DYO_ERR("Failed to get buzzeroffcfg from kivoinfo.conf");
    return -1;
  }
  // Sent without its NUL.
  return SendNoWait(kSendBuzzerOffCfgToRemote, value->empty() ? nullptr : value->data(),
                    static_cast<uint32_t>(value->size()));
}

// Returns the reason for refusing a password sync, or an empty string when it may proceed.
// Reachability is checked before the role, so an unreachable partner is the reason reported first.
std::string dyo::core::PasswdSyncRefusal() {
  if (!DYOIsRemoteAliveByNet()) {
    DYO_NOTICE("Remote is not online");
    return "the partner is not reachable by network";
  }
  if (DYOGetLocalRole() != DYO_ROLE_ACTIVE) {
    DYO_ERR("Failed to sync pw, local role is not active");
    return "this node is not active";
  }
  return {};
}

extern "C" int KIVODYOSyncPasswdToRemote(void) {
  // Only whether a reason exists matters here. The reason text itself is not passed on.
  if (!dyo::core::PasswdSyncRefusal().empty()) return -1;
  return SendNoWait(kSyncPWToRemote, nullptr, 0);
}

extern "C" int KIVODYORemoteFanAdjust(const void* data, int size) {
  if (!KLIBCSupportDualhead()) {
    DYO_ERR("This model is not dualhead");
    return -1;
  }
  // A size below 1, such as a size of 0 with text "x", is refused before the text is read.
  if (data == nullptr || size < 1 || size > DYO_MGR_REQ_MAX_DATA_IN) {
    DYO_ERR("The output data size is too large");
    return -1;
  }
  // The partner takes the mode's text in exactly 4 bytes and only a mode it
  // knows: anything else is refused here, before it is sent.
  const char* text = static_cast<const char*>(data);
  // strnlen stops at the first NUL within size bytes. So "2\0" parses as "2", while "\0" "1"
  // parses as empty text and is refused. The tests also show that "3", "-1", "10", "1x" and " 1"
  // are refused.
  const auto mode = dyo::fan::ParseMode(std::string_view(text, strnlen(text, static_cast<size_t>(size))));
  if (!mode) {
    DYO_ERR("The fan mode is not one of 0, 1, 2");
    return -1;
  }
  // Encode produces the fixed 4-byte form: the tests expect the digit followed by three NULs.
  const auto wire = dyo::fan::Encode(*mode);
  return SendNoWait(kSetRemoteFanSpeed, wire.data(), static_cast<uint32_t>(wire.size()));
}

extern "C" int KIVODYOAdjustSystemDisk(void) { return SendNoWait(kAdjustSysDisk, nullptr, 0); }

// On failure the interface list is shown in the log, cut at its first NUL or at size bytes,
// whichever comes first.
extern "C" int KIVODYOBonding(const char* ifList, int size) {
  if (ifList == nullptr || size < 1 || size > DYO_MGR_REQ_MAX_DATA_IN) return -1;
  if (dyo::core::SendCommand(kBonding, ifList, static_cast<uint32_t>(size), true, kBondingWait) == 0)
    return 0;
  const std::string shown(ifList, strnlen(ifList, static_cast<size_t>(size)));
  DYO_ERR("Failed send msg to state controller, with if list [%s]", shown.c_str());
  return -1;
}

extern "C" int KIVODYOBondingDone(int value) {
  // The int is copied into an int32_t so that the payload is always exactly 4 bytes.
  const int32_t payload = value;
  return SendToStateController(kBondingDone, &payload, sizeof payload, kBondingWait);
}

extern "C" int KIVODYOResetButtonPress(void) {
  return SendToStateController(kResetButtonPress, nullptr, 0, kResetButtonWait);
}
