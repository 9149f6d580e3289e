// The command table against the documented table: every id 0 to 63 with its
// name, flow and lock group, and the lock groups of the file locks.
#include "node/command_table.h"

#include <gtest/gtest.h>

#include "core/file_lock.h"

namespace {

using F = DYOCmdFlow;

// An independent copy of each row, so a change to the table fails this test until the documented
// row is changed as well.
struct Row {
  uint32_t id;
  const char* name;
  int group;
  F flow;
};

// The documented table, row by row.
constexpr Row kDocumented[] = {
    {0, "", 0, F::kNone},
    {1, "Test", 0, F::kLocal},
    {2, "HeartbeatStatusChanged", 0, F::kState},
    {3, "TakeOver", 1, F::kLocal},
    {4, "AskRemoteInfo", 0, F::kPeer},
    {5, "NetHeartbeat", 0, F::kLink},
    {6, "AskStatusForLocalInitialization", 0, F::kPeer},
    {7, "BootAskRemoteInfo", 0, F::kAnyPass},
    {8, "AutoRecoverSuccess", 0, F::kPeer},
    {9, "SyncHAConfFromActiveToPassive", 0, F::kPeer},
    {10, "AskRemotePromote", 0, F::kAnyPass},
    {11, "SwitchOver", 1, F::kLocal},
    {12, "SwitchOverPromoteSuccess", 0, F::kDirect},
    {13, "ShutdownHA", 1, F::kLocal},
    {14, "ShutdownRemote", 0, F::kPeer},
    {15, "ShutdownActive", 0, F::kLocal},
    {16, "NetLinkChanged", 0, F::kState},
    {17, "Upgrade", 0, F::kPeer},
    {18, "UpgradeFail", 0, F::kPeer},
    {19, "UpgradeRemoteSATADOM", 0, F::kPeer},
    {20, "AskHostReboot", 0, F::kPeer},
    {21, "NotifyRemoteBootDone", 0, F::kPeer},
    {22, "AskRemoteExecCommand", 0, F::kPeer},
    {23, "SendStatusToRemote", 0, F::kPeer},
    {24, "UpdateSpaceRAID", 2, F::kHardware},
    {25, "UpdateMDInfo", 2, F::kHardware},
    {26, "UpdateHWInfo", 2, F::kHardware},
    {27, "SyncEncFanStatus", 0, F::kHardware},
    {28, "VolumeCrash", 0, F::kState},
    {29, "AdjustSysDisk", 0, F::kHardware},
    {30, "AskRemoteToChkIfRecover", 0, F::kPeer},
    {31, "RecoverRemote", 0, F::kPeer},
    {32, "TurnOffBeep", 0, F::kPeer},
    {33, "LoadNodeInfo", 0, F::kHardware},
    {34, "SendLogToRemote", 0, F::kPeer},
    {35, "ServiceChanged", 0, F::kState},
    {36, "SendBuzzerOffCfgToRemote", 0, F::kPeer},
    {37, "GetBuzzerOffCfgFromRemote", 0, F::kPeer},
    {38, "CheckHealthyStatus", 0, F::kPeer},
    {39, "SetFlagForUpdataHWData", 0, F::kHardware},
    {40, "MaintainStateCtrlLock", 0, F::kState},
    {41, "GetPassiveDebugDat", 0, F::kPeer},
    {42, "SyncPWToRemote", 0, F::kPeer},
    {43, "CheckTormdServiceReady", 0, F::kLocal},
    {44, "GetRemoteJuniorStatus", 0, F::kPeer},
    {45, "SetRemoteFanSpeed", 0, F::kPeer},
    {46, "GetRemoteInfo", 0, F::kPeer},
    {47, "GetInstallStatus", 3, F::kPeer},
    {48, "FailOver", 1, F::kLocal},
    {49, "WaitRemoteResponse", 0, F::kPeer},
    {50, "LoadUIInfo", 0, F::kLocal},
    {51, "ClearUpgradeStatus", 0, F::kPeer},
    {52, "SendNotifyDataToRemote", 0, F::kPeer},
    {53, "UpgradeTimeout", 0, F::kState},
    {54, "SendBootErrorMsg", 0, F::kPeer},
    {55, "Bonding", 0, F::kLocal},
    {56, "BondingDone", 0, F::kLocal},
    {57, "UpdateRemoteHWInfo", 0, F::kHardware},
    {58, "NotifyRemoteHandlerReady", 0, F::kDirect},
    {59, "NotifyRemoteBootDoneResend", 0, F::kPeer},
    {60, "HaltCheck", 0, F::kPeer},
    {61, "SetRemoteRuntimeStatus", 0, F::kPeer},
    {62, "ResetButtonPress", 0, F::kLocal},
    {63, "CheckHealthyStatusWithLock", 0, F::kLocal},
};

TEST(CommandTable, MatchesTheDocumentedTable) {
  const auto table = DYOCommandTable();
  // Sizes must match before table[row.id] is read, so no row can index past the table.
  ASSERT_EQ(table.size(), std::size(kDocumented));
  for (const Row& row : kDocumented) {
    // Each failure names the id of the row being checked.
    SCOPED_TRACE(row.id);
    // Looked up by the row's id, not by position, so the id check below also proves entry i has id
    // i.
    const DYOCmdInfo& e = table[row.id];
    EXPECT_EQ(e.id, row.id);
    EXPECT_STREQ(e.name, row.name);
    EXPECT_EQ(e.lockGroup, row.group);
    EXPECT_EQ(e.flow, row.flow);
    // The file lock groups and the table agree.
    EXPECT_EQ(DYOGetCmdLockGroupID(static_cast<int>(row.id)), row.group);
  }
}

TEST(CommandTable, OnlyTheDocumentedIdsHaveNoHandler) {
  for (const DYOCmdInfo& e : DYOCommandTable()) {
    // Exactly the ids with flow kNone, kState or kLink lack a handler; every other flow, kHardware
    // included, must have one.
    const bool rejected = e.flow == F::kNone || e.flow == F::kState || e.flow == F::kLink;
    EXPECT_EQ(e.handler == nullptr, rejected) << e.id;
  }
  // 64 is the first id past the table; 1000 shows that any larger id also names "unknown".
  EXPECT_EQ(DYOFindCommand(64), nullptr);
  EXPECT_STREQ(DYOCommandName(1000), "unknown");
  EXPECT_EQ(DYOCmdId(DYOCmd::FailOver), 48u);
}

}  // namespace
