// The system's timing constants, in one table. All are nominal durations,
// scaled at the point of use by SleepFor / Scaled (DYO_TIME_SCALE).
#pragma once

#include <chrono>

namespace dyo::timing {

using std::chrono::seconds;

// Counted retry loops: locks, notifications, boot information.
inline constexpr seconds kRetryInterval{1};
// Longest wait of a fork for the threads that work on records to come to a
// wait (real time, not scaled: it bounds a stall, it is no protocol time).
inline constexpr seconds kForkGateWait{2};
// Peer link and monitor loops.
inline constexpr seconds kLinkRetryInterval{5};
// A step that waits for an outside agent (promote, junior, demote, restart).
inline constexpr seconds kOutsideAgentWait{600};
// A started switchover waits this long before the demote, so the requester
// gets its answer before the node restarts.
inline constexpr seconds kDemoteDelay{3};
// Looks, one kRetryInterval apart, for the check-stage page task to take a
// request to switch the page off.
inline constexpr int kCheckStagePageLooks = 30;
// Manager housekeeping period.
inline constexpr seconds kHousekeepingPeriod{600};
// Poll period of a time-limited queue receive.
inline constexpr seconds kQueuePollInterval{1};
// A queue kept open for a stream of records checks its key file again after
// this long (a replaced key file names other queues).
inline constexpr seconds kQueueKeyRecheck{1};
// Retries of the status and configuration locks.
inline constexpr int kStoreLockRetries = 10;
// The boot flash's partition 3 is mounted by one process at a time (one
// mount, one read or write, one unmount): longest wait for its lock, and the
// first and the longest pause between two looks.
inline constexpr seconds kBootPartitionLockWait{10};
inline constexpr std::chrono::milliseconds kBootPartitionLockFirstPause{10};
inline constexpr std::chrono::milliseconds kBootPartitionLockMaxPause{200};
// Default tries of DYOPthreadLock when 0 is given.
inline constexpr int kDefaultMutexTries = 15;
// System-array member monitor: period between two scans of md0's members.
inline constexpr seconds kMd0ScanPeriod{60};
// Empty scans allowed after the first before the node is restarted; the
// grace time announced is this count times kMd0ScanPeriod.
inline constexpr int kMd0RestartCountdown = 2;

// Peer link (communication daemon).
// Pause before the next connect attempt after a failed one.
inline constexpr seconds kCommConnectRetryPause{1};
// Send time-out of the sender's connection.
inline constexpr seconds kCommSendTimeout{5};
// Receive time-out of a connection child: a partner silent this long is dropped.
inline constexpr seconds kCommReceiveTimeout{60};
// Longest wait of a connection child for the partner's serial.
inline constexpr seconds kCommRemoteSnWait{60};
// Waits for an old connection child after SIGTERM, then after SIGKILL.
inline constexpr seconds kCommChildTermWait{3};
inline constexpr seconds kCommChildKillWait{2};
// Pause of the receiver after a transient accept or fork failure.
inline constexpr seconds kCommAcceptRetryPause{1};
// Tries, one kRetryInterval apart, to listen on the peer-link port while a
// peer link of an ended manager still holds it.
inline constexpr int kCommListenTries = 10;
// Tries for a new remote address list after a new broadcast address.
inline constexpr int kCommNewRemoteListTries = 4;
// Age beyond which a peer-link record counts as a replay, by its sendTime:
// for the partner's requests relative to the newest one taken from it (its
// clock need not match ours), for replies to our requests (stamped by our own
// clock) relative to now. A request goes to the partner only after its local
// handler ran, which may take many minutes, so the bound is generous. The
// LAN check and version servers hold the partner's requests, by the stamps
// of their tokens, to the same bound. Not scaled: it compares stamps, not
// waits.
inline constexpr seconds kPeerRecordMaxAge{3600};
// At most one log line per connection child for dropped repeats within this
// time; the lines held back are counted in the next one.
inline constexpr seconds kPeerReplayLogInterval{10};

// Manager request client: default wait for a reply (in polls of
// kQueuePollInterval) when the caller gives none.
inline constexpr seconds kMgrReplyTimeout{15};
// First pause of the client's look for its reply; the pauses double up to
// kQueuePollInterval. The manager answers a quick command in a few tenths of
// a millisecond, so the looks start at a tenth.
inline constexpr std::chrono::microseconds kReplyFirstLook{100};
// Pause after each stale record the queue cleaner drops.
inline constexpr std::chrono::milliseconds kQueueDropPause{5};
// Core queries: looks, one kRetryInterval apart, for a finished healthy-status
// evaluation and for a partner that went away after a shutdown request.
inline constexpr int kHealthyStatusLooks = 16;
// Healthy-status evaluation: tries of the pair's evaluation (command 38, a
// reply within kHealthyStatusReplyWait), one kRetryInterval apart, before the
// node stores its own word with the partner marked unreachable. All tries
// end well within the requester's kHealthyStatusLooks.
inline constexpr int kHealthyStatusAskTries = 3;
inline constexpr seconds kHealthyStatusReplyWait{3};
inline constexpr int kRemoteShutdownLooks = 31;

// Shutdown of the pair: looks, one kRetryInterval apart (the first at once),
// for the partner to go away before this node powers itself off. A handler
// that started a power-off or restart of its own node waits kOutsideAgentWait
// for it; getting past that wait means the action failed.
inline constexpr int kPairShutdownLooks = 121;
// The operator's wait for the partner's answer to a power-off or restart: a
// refusal comes back at once, while a partner that obeys never answers, and
// then its channels show the outcome (the watch of kRemoteShutdownLooks).
inline constexpr seconds kPartnerRefusalWait{10};

// Updater.
// Pause before re-mounting the boot partition to verify it, and after a BIOS
// was written.
inline constexpr seconds kBootVerifyPause{5};
// Poll period of the root-archive decompression.
inline constexpr seconds kStagingPollInterval{1};

// Interface lists: pause between two failed passes (normal and boot variant).
inline constexpr seconds kNetInfoRetryPause{5};
inline constexpr seconds kBootNetInfoRetryPause{3};
// Expander heartbeat: refresh period, and the timer the expander keeps.
inline constexpr seconds kExpanderHeartbeatPeriod{2};
inline constexpr int kExpanderHeartbeatTimer = 10;

// Heartbeat monitor: one pass a second; a network heartbeat goes to the
// partner every kNetHeartbeatPeriod and the partner counts as lost by network
// after kNetHeartbeatLoss without one. A passive node that has lost its
// partner rescans its interfaces every kPassiveRescanPeriod, and reloads its
// runtime status when a switchover or failover hangs for kOperationHangLimit.
inline constexpr seconds kHeartbeatPass{1};
inline constexpr seconds kNetHeartbeatPeriod{5};
inline constexpr seconds kNetHeartbeatLoss{15};
inline constexpr seconds kPassiveRescanPeriod{5};
inline constexpr seconds kOperationHangLimit{600};
// Network monitor: one pass of link samples every kNetMonitorPass. Volume
// monitor: one pass every kVolumeMonitorPass, kVolumeMonitorErrorPass after
// a pass with an error; the passive node's first exchange with its partner
// is tried every kVolumeMonitorSetupRetry.
inline constexpr seconds kNetMonitorPass{5};
inline constexpr seconds kVolumeMonitorPass{10};
inline constexpr seconds kVolumeMonitorErrorPass{1};
inline constexpr seconds kVolumeMonitorSetupRetry{5};
// Synchronisation monitor: its period, its look for a settled role, and the
// pause between two tries of the initial status exchange.
inline constexpr seconds kSyncPeriod{5};
inline constexpr seconds kSyncRoleWait{10};
inline constexpr seconds kSyncInitialRetryPause{3};

// Daemon version exchange: a client's wait for more answers, a server's wait
// for the flash-mode reboot it started, and the receive time-out of the
// daemon file transfer.
inline constexpr seconds kVersionReceiveTimeout{10};
inline constexpr seconds kVersionRebootWait{60};
inline constexpr seconds kDaemonFileReceiveTimeout{10};
// File transfer (TCP 7302): the serving node's wait for its partner to
// connect, and the time-out of each receive or send once connected.
inline constexpr seconds kFileTransferAcceptWait{120};
inline constexpr seconds kFileTransferIoTimeout{10};
// Hand-over of the link key (TCP 7306): the longest one exchange may take
// once a request has connected, on either side.
inline constexpr seconds kPairExchangeTimeout{10};
// The operator's wait for the partner's debug archive (collection, packing
// and the transfer); a collection of this node left pending longer than this
// is taken as abandoned.
inline constexpr seconds kDebugCollectWait{300};

// LAN check: wait for one answer, pause before the confirming exchange, and
// the back-off of the node that lets its partner boot first.
inline constexpr seconds kLanCheckReceiveTimeout{10};
inline constexpr seconds kLanCheckConfirmPause{3};
inline constexpr seconds kBootYieldPause{30};

// Wait for the manager's inventory refresh, local (command 26) or the
// partner's (command 57).
inline constexpr seconds kHwRefreshReplyWait{120};
// The array and chain inventory at start-up waits, in steps of
// kHwRoleWaitStep, for this node's role to be set.
inline constexpr seconds kHwRoleWaitStep{10};
// System-disk adjustment: tries of the system-disk lock (one kRetryInterval
// apart), and the looks, kEnclosureIdPause apart, for every enclosure to
// report its id.
inline constexpr int kSysDiskLockRetries = 10;
inline constexpr int kEnclosureIdLooks = 6;
inline constexpr seconds kEnclosureIdPause{3};

// Boot procedure: tries (one kRetryInterval apart) to reach the partner's
// handler, the wait for its boot information, the wait for its answer to a
// recovery's success notice and the tries of that notice.
inline constexpr int kWaitRemoteTries = 30;
inline constexpr seconds kBootInfoReplyWait{15};
inline constexpr seconds kAutoRecoverReplyWait{30};
inline constexpr int kAutoRecoverTries = 3;

// Failover and takeover triggers: the pause between two observations of a
// volume or link difference, the observations that confirm it, the pause
// after a failed evaluation and the most such retries.
inline constexpr seconds kTriggerObservePause{5};
inline constexpr int kTriggerObservations = 4;
inline constexpr seconds kTriggerRetryPause{3};
inline constexpr int kVolumeCrashRetries = 6;
inline constexpr int kNetLinkRetries = 5;
inline constexpr int kServiceFailoverTries = 6;
// Wait of the takeover trigger for the TakeOver handler's own result: longer
// than the promote's wait for the outside agent, so the client never fails
// the command back (and frees lock group 1) while the takeover still runs.
inline constexpr seconds kTakeOverReplyWait{kOutsideAgentWait + seconds{120}};
// Upgrade time-out: how long each side waits for the other's upgrade.
inline constexpr seconds kUpgradeWait{600};

// The partner's fan mode: checks, one kRetryInterval apart, for its
// hardware monitor daemon to be ready before the mode is set.
inline constexpr int kTormdReadyChecks = 61;

// Recovery: the wait for the partner's answer to the success notice sent
// through the manager.
inline constexpr seconds kRecoverNotifyReplyWait{120};

// Recovery of a partner (good node): how long a decided recovery may stay
// without the partner's success notice before it ends and the recover
// operation goes (download, check and rewrite of a system image fit well
// inside). The node under recovery restarts this long after it answered.
inline constexpr seconds kRecoverPendingWait{1200};
inline constexpr seconds kRecoverRestartDelay{2};

// A command the partner asks this node to run (remote command): it and
// everything it started are killed when they have not finished within this
// time. The requester waits kRemoteExecReplyWait for the answer.
inline constexpr seconds kRemoteExecLimit{30};
inline constexpr seconds kRemoteExecReplyWait{kRemoteExecLimit + seconds{15}};

// Finishing an update at the installing node's start: tries (one
// kRetryInterval apart) to end the partner's update state or to have it
// rewrite its boot device, and the waits for the replies of each request.
inline constexpr int kUpgradeFinishTries = 31;
inline constexpr seconds kClearUpgradeReplyWait{3};
inline constexpr seconds kRemoteInfoReplyWait{60};
inline constexpr seconds kRemoteSatadomReplyWait{600};

// Handing the pair's key to a new board: how long an operator's offer (or
// an installation's) stays open, how often it is announced on the cluster
// link meanwhile, and how long a board without a key listens for an
// announcement before it says again what it waits for.
inline constexpr seconds kPairOfferWait{600};
inline constexpr seconds kPairBeaconInterval{1};
inline constexpr seconds kPairListenPeriod{60};

}  // namespace dyo::timing
