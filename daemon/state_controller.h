// The state controller of the manager process: five request threads take
// records from the request queue, take the command's lock group and pass the
// record to the handler processes; five response threads take the handlers'
// results, release the group and answer the requester. The lock log keeps a
// copy of every record that holds a group, so a stranded command can be
// failed back.
#pragma once

#include <cstdint>

#include "messaging/dyo_msg.h"

namespace dyo::sc {

inline constexpr int kThreadPairs = 5;
inline constexpr int kLockGroups = 16;

// Clears the tables and initialises the mutexes. Called once before the
// threads start; the state lives as long as the process.
void StateControllerInit();

// Creates the request and response threads, pair by pair, and returns once
// each has taken the fork gate (or after a bounded wait). 0 or -1.
int StartStateControllerThreads();

// The first step of every state-controller thread: it holds the fork gate
// (daemon/lib/process.h) from here on, except while it waits in the kernel
// for its next record (ReceiveRecord).
void ThreadStarted();
// Blocking receive of the next record of `queue` for a state-controller
// thread, leaving the fork gate only for the wait.
int ReceiveRecord(int queue, DYO_MSG* msg);

// Maintenance actions of MaintainStateCtrlLock.
enum MaintainAction : uint32_t {
  kFailbackRemote = 1,  // fail back every command held for the partner
  kMarkSentToRemote = 2,
  kMarkTimedOut = 3,
};

// Asks the state controller, without waiting, for `action` on the command
// (command, msgIdn, sendTime); the failback of the partner's commands names
// none. False when the request could not be sent.
bool RequestMaintainLock(MaintainAction action, uint32_t command = 0, int64_t msgIdn = 0,
                         int64_t sendTime = 0);

}  // namespace dyo::sc

// Takes the record's lock group and records it in the lock log; 0 also when
// the command has no group, -1 on failure.
int MsgStateControllerLockCmd(DYO_MSG* msg);
// Releases the group of `commandType` without looking at the lock log: 1 for
// a command without group, 0 when released, -1 on failure.
int ChkIfUnlockAndUnlock(uint32_t commandType);
// Releases the group that `msg` holds, but only when the lock log shows that
// this very record (command, msgIdn, sendTime) still holds it. 1 nothing to
// release, 0 released, 2 the slot belongs to another record (left alone),
// -1 on failure.
int MsgStateControllerUnlockCmd(const DYO_MSG* msg);
// Serves a MaintainStateCtrlLock record. 0 or -1.
int MaintainStateCtrlLock(const DYO_MSG* msg);

// Notifications to the partner, retried by the response threads until the
// partner acknowledges them.
int NotifyRemoteHandlerReady();
int NotifyRemoteBootDone();
int NotifyRemoteBootDoneResend();
int AskRemoteToCheckIfRecover();

// The partner's boot done, from the request thread. 0: pass the record on;
// -1: do not pass it on.
int DYOHandleBootDone(const DYO_MSG* msg);

// Thread routines.
void* MgrStateControllerReq(void*);
void* MgrStateControllerRes(void*);
