// The buzzer of both nodes: the setting that says when it sounds
// ("buzzeroffcfg" of the platform information file) copied to the passive
// node (SendBuzzerOffCfgToRemote) or fetched from the active one
// (GetBuzzerOffCfgFromRemote), the hardware monitor daemon told of a new
// setting (DYOSendTormdSignal), and the buzzer silenced on this node and the
// partner (TurnOffBeep).
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/dyo_types.h"
#include "core/kivo_info.h"
#include "core/peer_text.h"
#include "core/status_queries.h"
#include "node/hw_reply.h"
#include "node/mgr_handlers.h"
#include "node/tormd_signal.h"
#include "platform/log.h"
#include "platform/tormd.h"

namespace {

// The setting is read into 32 bytes, its NUL included.
constexpr size_t kSettingField = 32;

// The setting a record from the partner carries: taken only when all of its
// `dataSize` bytes are the text, shorter than the 32-byte field and without
// a character a received text may not keep.
std::optional<std::string> ReceivedSetting(const DYO_MSG* msg) {
  const size_t size = std::min<size_t>(msg->dataSize, sizeof msg->data);
  const std::string text = dyo::peer::Text(std::string_view(msg->data, size), kSettingField - 1);
  if (text.size() != msg->dataSize) {
    DYO_ERR("Error input size, expected: %zu, actual: %u", kSettingField, msg->dataSize);
    return std::nullopt;
  }
  return text;
}

int StoreSetting(const std::string& value) {
  if (KLIBCINFOSetKeyValue(dyo::info::kBuzzerSettingKey, value.c_str()) != 0) {
    DYO_ERR("Failed to set buzzeroffcfg");
    return -1;
  }
  return 0;
}

// This node's setting into the record (the active node's answer).
int PutSetting(DYO_MSG* msg) {
  const auto value = dyo::info::BuzzerSetting();
  if (!value) {
    DYO_ERR("Failed to get buzzeroffcfg from kivoinfo.conf");
    return -1;
  }
  std::memcpy(msg->data, value->data(), value->size());
  msg->dataSize = static_cast<uint32_t>(value->size());
  return 0;
}

int SilenceBuzzer() {
  if (KLIBTormdNotify(KIVO_TORMD_NOTIFY_BUZZER_OFF) != 0) {
    DYO_ERR("Failed to notify tormd.");
    return -1;
  }
  return 0;
}

}  // namespace

extern "C" int DYOSendTormdSignal(void) {
  KIVO_TORMD_MSG message{};
  message.type = KIVO_TORMD_MSG_SIGNAL;
  message.valueSize = sizeof message.signal;
  message.signal = KIVO_TORMD_SIG_BEEP_OFF_CONFIG_CHANGE;
  if (KIVOTormdConnectorClient(&message, 0) != 0) {
    DYO_ERR("Fail to KIVOTormdConnectorClient() for tormd conncetor.\n");
    return -1;
  }
  return 0;
}

int DYOHandleSendBuzzerOffCfgToRemote(DYO_MSG* msg) {
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      msg->sendToRemote = 1;
      return 0;
    case DYOPass::kPeer: {
      if (DYOGetLocalRole() != DYO_ROLE_PASSIVE) {
        DYO_ERR("Local role is not passive, drop this log");
        return -1;
      }
      const auto value = ReceivedSetting(msg);
      if (!value || StoreSetting(*value) != 0) return -1;
      if (DYOSendTormdSignal() != 0) {
        DYO_ERR("Failed to send SIG_BEEP_OFF_CONFIG_CHANGE to tormd");
        return -1;
      }
      msg->dataSize = 0;
      return 0;
    }
    case DYOPass::kReturn:
      DYO_ERR("Should not receive response");
      return -1;
  }
  return -1;
}

int DYOHandleGetBuzzerOffCfgFromRemote(DYO_MSG* msg) {
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      msg->dataSize = 0;
      msg->sendToRemote = 1;
      return 0;
    case DYOPass::kPeer:
      if (DYOGetLocalRole() != DYO_ROLE_ACTIVE) {
        DYO_ERR("Local role is not active, no buzzeroffcfg to give");
        return -1;
      }
      return PutSetting(msg);
    case DYOPass::kReturn: {
      // A refusal or a record failed back by the link carries no setting:
      // the one stored here stays.
      if (DYOPartnerOutcome(msg) != 0) {
        DYO_ERR("Remote did not send its buzzeroffcfg");
        return -1;
      }
      const auto value = ReceivedSetting(msg);
      if (!value || StoreSetting(*value) != 0) return -1;
      msg->dataSize = 0;
      return 0;
    }
  }
  return -1;
}

int DYOHandleTurnOffBeep(DYO_MSG* msg) {
  switch (DYOMsgPass(msg)) {
    case DYOPass::kOrigin:
      if (SilenceBuzzer() != 0) {
        dyo::hw::PutReply(msg, DYO_HW_LOCAL_FAILED,
                          "the hardware monitor of this node did not silence its buzzer");
        return -1;
      }
      msg->dataSize = 0;
      if (DYOIsRemoteHandlerReadyAndCommNormal())
        msg->sendToRemote = 1;
      else
        dyo::hw::PutReply(msg, DYO_HW_PARTNER_NOT_ASKED,
                          "the handler of the partner is not ready or the link to it is not normal");
      return 0;
    case DYOPass::kPeer: {
      msg->dataSize = 0;
      const int role = DYOGetLocalRole();
      if (role == DYO_ROLE_UNKNOWN || role == DYO_ROLE_JUNIOR) {
        // Not a member of the pair: its buzzer is not the pair's to silence.
        dyo::hw::PutReply(msg, DYO_HW_PARTNER_NOT_ASKED, "the partner is junior or its role is unknown");
        return 0;
      }
      if (SilenceBuzzer() != 0) {
        dyo::hw::PutReply(msg, DYO_HW_PARTNER_FAILED,
                          "the hardware monitor of the partner did not silence its buzzer");
        return -1;
      }
      return 0;
    }
    case DYOPass::kReturn:
      return dyo::hw::ReturnOutcome(msg);
  }
  return -1;
}
