// The manager's command identifiers and the one table that says, for each id
// 0 to 63, its name, how its record flows, its lock group and its handler.
// The dispatcher, the state controller and the tests all read this table.
#pragma once

#include <cstdint>
#include <span>

#include "messaging/dyo_msg.h"

// Command identifiers (`commandType` of a DYO_MSG).
enum class DYOCmd : uint32_t {
  Test = 1,
  HeartbeatStatusChanged = 2,
  TakeOver = 3,
  AskRemoteInfo = 4,
  NetHeartbeat = 5,
  AskStatusForLocalInitialization = 6,
  BootAskRemoteInfo = 7,
  AutoRecoverSuccess = 8,
  SyncHAConfFromActiveToPassive = 9,
  AskRemotePromote = 10,
  SwitchOver = 11,
  SwitchOverPromoteSuccess = 12,
  ShutdownHA = 13,
  ShutdownRemote = 14,
  ShutdownActive = 15,
  NetLinkChanged = 16,
  Upgrade = 17,
  UpgradeFail = 18,
  UpgradeRemoteSATADOM = 19,
  AskHostReboot = 20,
  NotifyRemoteBootDone = 21,
  AskRemoteExecCommand = 22,
  SendStatusToRemote = 23,
  UpdateSpaceRAID = 24,
  UpdateMDInfo = 25,
  UpdateHWInfo = 26,
  SyncEncFanStatus = 27,
  VolumeCrash = 28,
  AdjustSysDisk = 29,
  AskRemoteToChkIfRecover = 30,
  RecoverRemote = 31,
  TurnOffBeep = 32,
  LoadNodeInfo = 33,
  SendLogToRemote = 34,
  ServiceChanged = 35,
  SendBuzzerOffCfgToRemote = 36,
  GetBuzzerOffCfgFromRemote = 37,
  CheckHealthyStatus = 38,
  SetFlagForUpdataHWData = 39,
  MaintainStateCtrlLock = 40,
  GetPassiveDebugDat = 41,
  SyncPWToRemote = 42,
  CheckTormdServiceReady = 43,
  GetRemoteJuniorStatus = 44,
  SetRemoteFanSpeed = 45,
  GetRemoteInfo = 46,
  GetInstallStatus = 47,
  FailOver = 48,
  WaitRemoteResponse = 49,
  LoadUIInfo = 50,
  ClearUpgradeStatus = 51,
  SendNotifyDataToRemote = 52,
  UpgradeTimeout = 53,
  SendBootErrorMsg = 54,
  Bonding = 55,
  BondingDone = 56,
  UpdateRemoteHWInfo = 57,
  NotifyRemoteHandlerReady = 58,
  NotifyRemoteBootDoneResend = 59,
  HaltCheck = 60,
  SetRemoteRuntimeStatus = 61,
  ResetButtonPress = 62,
  CheckHealthyStatusWithLock = 63,
};

constexpr uint32_t DYOCmdId(DYOCmd cmd) { return static_cast<uint32_t>(cmd); }

inline constexpr uint32_t kDYOCmdCount = 64;  // ids 0 to 63

// How a command's record flows.
enum class DYOCmdFlow : uint8_t {
  kNone,      // id 0: not a command
  kLocal,     // L: runs on the node that received it, never forwarded
  kPeer,      // P: origin forwards, the partner executes, return reports
  kDirect,    // D: the origin pass itself puts the record on the to-partner queue
  kState,     // S: handled by the state controller, never dispatched
  kLink,      // K: exists only on the peer link
  kAnyPass,   // X: every pass runs the same code
  kHardware,  // -: hardware commands, flow given by their handlers
};

// A command handler: works on the record in place. 0 success, negative
// failure, positive: leave `result` as it is.
using DYOCmdHandler = int (*)(DYO_MSG* msg);

struct DYOCmdInfo {
  uint32_t id;
  const char* name;  // the command's name ("" for id 0)
  DYOCmdFlow flow;
  int lockGroup;          // 0: none; 1 to 3: command lock groups
  DYOCmdHandler handler;  // nullptr: no handler; the dispatcher rejects the id
};

// The whole table, indexed by id (entry i has id i).
std::span<const DYOCmdInfo> DYOCommandTable();

// The entry of `id`, or nullptr for an id above 63.
const DYOCmdInfo* DYOFindCommand(uint32_t id);

// The command's name, or "unknown" for an id above 63.
const char* DYOCommandName(uint32_t id);
