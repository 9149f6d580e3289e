// The command handlers the dispatcher calls, by command. Each works on the
// record in place and returns 0 (success), negative (failure) or positive
// (leave `result` as it is). Internal to the node library.
#pragma once

#include "messaging/dyo_msg.h"

// Handlers of the dispatcher's own small commands.
int DYOHandleTest(DYO_MSG* msg);
int DYOHandleAskRemoteInfo(DYO_MSG* msg);
int DYOHandlePassThrough(DYO_MSG* msg);  // NotifyRemoteBootDone, NotifyRemoteBootDoneResend
int DYOHandleCheckTormdServiceReady(DYO_MSG* msg);
int DYOHandleGetRemoteJuniorStatus(DYO_MSG* msg);
int DYOHandleGetRemoteInfo(DYO_MSG* msg);
int DYOHandleGetInstallStatus(DYO_MSG* msg);
int DYOHandleWaitRemoteResponse(DYO_MSG* msg);
int DYOHandleLoadUIInfo(DYO_MSG* msg);
int DYOHandleNotifyRemoteHandlerReady(DYO_MSG* msg);
int DYOHandleSetRemoteRuntimeStatus(DYO_MSG* msg);

// Inventory commands: the enclosure chains of both nodes and the
// disks-changed flag.
int DYOHandleUpdateHWInfo(DYO_MSG* msg);
int DYOHandleSetFlagForUpdataHWData(DYO_MSG* msg);
// The partner refreshes its inventory (57): forwarded when the partner is
// reachable by network.
int DYOUpdateRemoteHWInfo(DYO_MSG* msg);
// The active node's storage-space array list (24) and array records (25)
// copied to the passive node. Without the partner on the network the active
// (or junior) node succeeds alone with an empty payload: nothing was
// delivered. A delivered list comes back as the partner's 11700-byte answer,
// delivered records as its answer of at least 540 bytes.
int DYOHandleUpdateSpaceRAID(DYO_MSG* msg);
int DYOHandleUpdateMDInfo(DYO_MSG* msg);
// Both nodes' fans, power and temperatures (27), the system-disk adjustment
// on the active node (29) and the summary of the node with a given role (33).
int DYOHandleSyncEncFanStatus(DYO_MSG* msg);
int DYOHandleAdjustSysDisk(DYO_MSG* msg);
int DYOHandleLoadNodeInfo(DYO_MSG* msg);

// Recovery commands: the boot information a booting partner asks for (7)
// and the notice that the partner was recovered (8).
int DYOHandleBootAskRemoteInfo(DYO_MSG* msg);
int DYOHandleAutoRecoverSuccess(DYO_MSG* msg);
// Recovery of the partner: 30 and 31.
int DYOHandleAskRemoteToChkIfRecover(DYO_MSG* msg);
int DYOHandleRecoverRemote(DYO_MSG* msg);

// The status and configuration exchange with the partner: its status block
// (6), this node's status block (23), the active node's configuration block
// (9) and the partner's boot errors (54).
int DYOHandleAskStatusForLocalInitialization(DYO_MSG* msg);
int DYOHandleSyncHAConfFromActiveToPassive(DYO_MSG* msg);
int DYOHandleSendStatusToRemote(DYO_MSG* msg);
int DYOHandleSendBootErrorMsg(DYO_MSG* msg);

// Healthy status: both nodes' evaluation (38) and the evaluation under file
// lock 12 that a request of the core library starts (63).
int DYOHandleCheckHealthyStatus(DYO_MSG* msg);
int DYOHandleCheckHealthyStatusWithLock(DYO_MSG* msg);

// The moves of the active role: takeover (3), promotion on request (10),
// switchover (11), the notice of a promotion after a switchover (12) and
// failover (48). A refused switchover or failover puts its reason into the
// record's data (a NUL-terminated text) for the requester.
int DYOHandleTakeOver(DYO_MSG* msg);
int DYOHandleAskRemotePromote(DYO_MSG* msg);
int DYOHandleSwitchOver(DYO_MSG* msg);
int DYOHandleSwitchOverPromoteSuccess(DYO_MSG* msg);
int DYOHandleFailOver(DYO_MSG* msg);
// Hands the active role to the partner unless a bit of `mask` is set in the
// pair's healthy status (op: DYO_OP_SWITCHOVER or DYO_OP_FAILOVER). 0 when
// the demote has been started, -1 when refused or failed.
extern "C" int DYODoSwitchover(unsigned mask, int op);

// Power-off and restart: the pair from the active node (13), the partner
// (14), the active node itself (15), this node or the partner (20). The
// active node is never powered off or restarted by its partner.
int DYOHandleShutdownHA(DYO_MSG* msg);
int DYOHandleShutdownRemote(DYO_MSG* msg);
int DYOHandleShutdownActive(DYO_MSG* msg);
int DYOHandleAskHostReboot(DYO_MSG* msg);

// HaltCheck (60): the tasks that block a power-off of the asking node and of
// its partner, in the halt-check record.
int DYOHandleHaltCheck(DYO_MSG* msg);

// Peer data synchronisation: the administrator's password hash to the
// passive node (42), log records (34) and notifications (52) to the active
// node, a command line the partner runs (22), and the monitored interfaces
// around a bonding (55, 56) and on the reset button (62). A refusal on the
// partner comes back with its reason in the data.
int DYOHandleSyncPWToRemote(DYO_MSG* msg);
int DYOHandleSendLogToRemote(DYO_MSG* msg);
int DYOHandleSendNotifyDataToRemote(DYO_MSG* msg);
int DYOHandleAskRemoteExecCommand(DYO_MSG* msg);
int DYOHandleBonding(DYO_MSG* msg);
int DYOHandleBondingDone(DYO_MSG* msg);
int DYOHandleResetButtonPress(DYO_MSG* msg);
// The buzzer and the fans of both nodes: the buzzer setting copied to the
// passive node (36) or fetched from the active node (37), both buzzers
// silenced (32) and the partner's fan mode (45). 32 and 45 answer their
// requester with a DYO_HW_REPLY (node/hw_reply.h) when the partner was not
// asked or failed.
int DYOHandleSendBuzzerOffCfgToRemote(DYO_MSG* msg);
int DYOHandleGetBuzzerOffCfgFromRemote(DYO_MSG* msg);
int DYOHandleTurnOffBeep(DYO_MSG* msg);
int DYOHandleSetRemoteFanSpeed(DYO_MSG* msg);
// The passive node's debug archive (41): the requester copies its own
// /tmp/dyo under the destination directory it names, and fetches the
// partner's archive into the destination it recorded.
int DYOHandleGetPassiveDebugDat(DYO_MSG* msg);

// The update of the pair: its start on the installing node (17), its
// failure (18), the rewrite of the partner's boot device from this node's
// recover archive (19) and the end of the update state on the partner (51).
int DYOHandleUpgrade(DYO_MSG* msg);
int DYOHandleUpgradeRemoteSATADOM(DYO_MSG* msg);
int DYOHandleUpgradeFail(DYO_MSG* msg);
int DYOHandleClearUpgradeStatus(DYO_MSG* msg);

// The three passes in which a handler sees a record.
enum class DYOPass { kOrigin, kPeer, kReturn };
DYOPass DYOMsgPass(const DYO_MSG* msg);

// The return pass of a forwarded command: 0 when the partner succeeded
// (`result` 1), -1 otherwise.
int DYOPartnerOutcome(const DYO_MSG* msg);

// The direct pattern: the origin pass puts the unchanged record on the
// to-partner queue and succeeds; -1 (logged) when that send fails.
int DYOSendDirect(const DYO_MSG* msg);
