// The command table: one entry per id 0 to 63, in id order, each with its
// handler.
#include "node/command_table.h"

#include <array>

#include "node/mgr_handlers.h"

namespace {

using F = DYOCmdFlow;

// Handler column: nullptr where the dispatcher must reject the id (state
// controller events, the link-only heartbeat, id 0).
constexpr std::array<DYOCmdInfo, kDYOCmdCount> kTable = {{
    {0, "", F::kNone, 0, nullptr},
    {1, "Test", F::kLocal, 0, DYOHandleTest},
    {2, "HeartbeatStatusChanged", F::kState, 0, nullptr},
    {3, "TakeOver", F::kLocal, 1, DYOHandleTakeOver},
    {4, "AskRemoteInfo", F::kPeer, 0, DYOHandleAskRemoteInfo},
    {5, "NetHeartbeat", F::kLink, 0, nullptr},
    {6, "AskStatusForLocalInitialization", F::kPeer, 0, DYOHandleAskStatusForLocalInitialization},
    {7, "BootAskRemoteInfo", F::kAnyPass, 0, DYOHandleBootAskRemoteInfo},
    {8, "AutoRecoverSuccess", F::kPeer, 0, DYOHandleAutoRecoverSuccess},
    {9, "SyncHAConfFromActiveToPassive", F::kPeer, 0, DYOHandleSyncHAConfFromActiveToPassive},
    {10, "AskRemotePromote", F::kAnyPass, 0, DYOHandleAskRemotePromote},
    {11, "SwitchOver", F::kLocal, 1, DYOHandleSwitchOver},
    {12, "SwitchOverPromoteSuccess", F::kDirect, 0, DYOHandleSwitchOverPromoteSuccess},
    {13, "ShutdownHA", F::kLocal, 1, DYOHandleShutdownHA},
    {14, "ShutdownRemote", F::kPeer, 0, DYOHandleShutdownRemote},
    {15, "ShutdownActive", F::kLocal, 0, DYOHandleShutdownActive},
    {16, "NetLinkChanged", F::kState, 0, nullptr},
    {17, "Upgrade", F::kPeer, 0, DYOHandleUpgrade},
    {18, "UpgradeFail", F::kPeer, 0, DYOHandleUpgradeFail},
    {19, "UpgradeRemoteSATADOM", F::kPeer, 0, DYOHandleUpgradeRemoteSATADOM},
    {20, "AskHostReboot", F::kPeer, 0, DYOHandleAskHostReboot},
    {21, "NotifyRemoteBootDone", F::kPeer, 0, DYOHandlePassThrough},
    {22, "AskRemoteExecCommand", F::kPeer, 0, DYOHandleAskRemoteExecCommand},
    {23, "SendStatusToRemote", F::kPeer, 0, DYOHandleSendStatusToRemote},
    {24, "UpdateSpaceRAID", F::kHardware, 2, DYOHandleUpdateSpaceRAID},
    {25, "UpdateMDInfo", F::kHardware, 2, DYOHandleUpdateMDInfo},
    {26, "UpdateHWInfo", F::kHardware, 2, DYOHandleUpdateHWInfo},
    {27, "SyncEncFanStatus", F::kHardware, 0, DYOHandleSyncEncFanStatus},
    {28, "VolumeCrash", F::kState, 0, nullptr},
    {29, "AdjustSysDisk", F::kHardware, 0, DYOHandleAdjustSysDisk},
    {30, "AskRemoteToChkIfRecover", F::kPeer, 0, DYOHandleAskRemoteToChkIfRecover},
    {31, "RecoverRemote", F::kPeer, 0, DYOHandleRecoverRemote},
    {32, "TurnOffBeep", F::kPeer, 0, DYOHandleTurnOffBeep},
    {33, "LoadNodeInfo", F::kHardware, 0, DYOHandleLoadNodeInfo},
    {34, "SendLogToRemote", F::kPeer, 0, DYOHandleSendLogToRemote},
    {35, "ServiceChanged", F::kState, 0, nullptr},
    {36, "SendBuzzerOffCfgToRemote", F::kPeer, 0, DYOHandleSendBuzzerOffCfgToRemote},
    {37, "GetBuzzerOffCfgFromRemote", F::kPeer, 0, DYOHandleGetBuzzerOffCfgFromRemote},
    {38, "CheckHealthyStatus", F::kPeer, 0, DYOHandleCheckHealthyStatus},
    {39, "SetFlagForUpdataHWData", F::kHardware, 0, DYOHandleSetFlagForUpdataHWData},
    {40, "MaintainStateCtrlLock", F::kState, 0, nullptr},
    {41, "GetPassiveDebugDat", F::kPeer, 0, DYOHandleGetPassiveDebugDat},
    {42, "SyncPWToRemote", F::kPeer, 0, DYOHandleSyncPWToRemote},
    {43, "CheckTormdServiceReady", F::kLocal, 0, DYOHandleCheckTormdServiceReady},
    {44, "GetRemoteJuniorStatus", F::kPeer, 0, DYOHandleGetRemoteJuniorStatus},
    {45, "SetRemoteFanSpeed", F::kPeer, 0, DYOHandleSetRemoteFanSpeed},
    {46, "GetRemoteInfo", F::kPeer, 0, DYOHandleGetRemoteInfo},
    {47, "GetInstallStatus", F::kPeer, 3, DYOHandleGetInstallStatus},
    {48, "FailOver", F::kLocal, 1, DYOHandleFailOver},
    {49, "WaitRemoteResponse", F::kPeer, 0, DYOHandleWaitRemoteResponse},
    {50, "LoadUIInfo", F::kLocal, 0, DYOHandleLoadUIInfo},
    {51, "ClearUpgradeStatus", F::kPeer, 0, DYOHandleClearUpgradeStatus},
    {52, "SendNotifyDataToRemote", F::kPeer, 0, DYOHandleSendNotifyDataToRemote},
    {53, "UpgradeTimeout", F::kState, 0, nullptr},
    {54, "SendBootErrorMsg", F::kPeer, 0, DYOHandleSendBootErrorMsg},
    {55, "Bonding", F::kLocal, 0, DYOHandleBonding},
    {56, "BondingDone", F::kLocal, 0, DYOHandleBondingDone},
    {57, "UpdateRemoteHWInfo", F::kHardware, 0, DYOUpdateRemoteHWInfo},
    {58, "NotifyRemoteHandlerReady", F::kDirect, 0, DYOHandleNotifyRemoteHandlerReady},
    {59, "NotifyRemoteBootDoneResend", F::kPeer, 0, DYOHandlePassThrough},
    {60, "HaltCheck", F::kPeer, 0, DYOHandleHaltCheck},
    {61, "SetRemoteRuntimeStatus", F::kPeer, 0, DYOHandleSetRemoteRuntimeStatus},
    {62, "ResetButtonPress", F::kLocal, 0, DYOHandleResetButtonPress},
    {63, "CheckHealthyStatusWithLock", F::kLocal, 0, DYOHandleCheckHealthyStatusWithLock},
}};

// Runs at compile time through the static_assert below, so a misplaced entry fails the build. An
// entry left out of the 64 initializers would be value-initialized with id 0, which this check
// also catches at any index above 0.
constexpr bool IdsInOrder() {
  for (uint32_t i = 0; i < kTable.size(); ++i)
    if (kTable[i].id != i) return false;
  return true;
}
static_assert(IdsInOrder(), "command table entries must be in id order");

}  // namespace

// A view of the static array, valid for the whole run of the program; its size is kDYOCmdCount,
// 64.
std::span<const DYOCmdInfo> DYOCommandTable() { return kTable; }

// Uses the id as the index, which holds only because entry i has id i. Example: 48 gives the
// FailOver entry, 64 gives nullptr. Id 0 returns its entry, not nullptr, so callers check the
// handler or flow too.
const DYOCmdInfo* DYOFindCommand(uint32_t id) { return id < kTable.size() ? &kTable[id] : nullptr; }

const char* DYOCommandName(uint32_t id) {
  const DYOCmdInfo* info = DYOFindCommand(id);
  // DYOCommandName(0) gives "" from the id 0 entry; only ids 64 and above give "unknown".
  return info != nullptr ? info->name : "unknown";
}
