// The state controller's lock groups and lock log: taking a command's group
// before it reaches a handler, releasing it when its result comes back, and
// the maintenance actions that fail back stranded commands.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "core/dyo_types.h"
#include "core/file_lock.h"
#include "core/mgr_client.h"
#include "core/status_queries.h"
#include "daemon/lib/process.h"
#include "daemon/state_controller_state.h"
#include "messaging/msg_queue.h"
#include "platform/log.h"

namespace dyo::sc {
namespace {

State* g_state = nullptr;

void InitMutex(pthread_mutex_t* m) {
  // Error-checking mutexes: an unlock by a thread that does not own the mutex
  // reports EPERM instead of corrupting it.
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_init(m, &attr);
  pthread_mutexattr_destroy(&attr);
}

// The group of a command, or 0 when it takes no lock; -1 for a group the log
// has no slot for.
int GroupOf(uint32_t commandType) {
  const int group = DYOGetCmdLockGroupID(static_cast<int>(commandType));
  if (group <= 0) return 0;
  if (group >= kLockGroups) {
    DYO_ERR("Bad lock type.");
    return -1;
  }
  return group;
}

// Releases group `group` of `commandType` under its mutex. The log mutex may
// be held by the caller (lock order: log before group).
int ReleaseGroup(int group, uint32_t commandType) {
  State& s = S();
  if (DYOPthreadLock(&s.groupMutex[group], kMutexTries) != 0) {
    DYO_ERR("Failed to get pthread lock for chk if unlock and unlock");
    return -1;
  }
  int ret = 0;
  if (DYOChkIfUnlockAndUnlock(static_cast<int>(commandType), &s.groupHandle[group]) != 0) {
    DYO_ERR("Failed to get lock on state controller, command: %d", static_cast<int>(commandType));
    ret = -1;
  }
  if (DYOPthreadUnLock(&s.groupMutex[group]) != 0) DYO_ERR("Failed to unlock on chk if unlock and unlock");
  return ret;
}

void LogLockFailure(const DYO_MSG* msg) {
  char name[DYO_MSG_PROCESS_NAME_SIZE] = {};
  std::memcpy(name, msg->processName, sizeof name - 1);
  DYO_ERR("Failed to get file locks on command:%d from %s process(%s) pid(%ld)",
          static_cast<int>(msg->commandType), DYOIsMsgFromLocal(&msg->isRequest) ? "Local" : "Remote", name,
          static_cast<long>(msg->msgIdn));
}

// Whether slot `group` holds a command of this node.
bool HeldByLocalCommand(int group) {
  if (!LockLog()) return false;
  const LockSlot& slot = S().slots[group];
  const bool used = slot.used;
  DYO_MSG holder{};
  if (used) holder = slot.msg;
  UnlockLog();
  return used && DYOIsMsgFromLocal(&holder.isRequest) != 0;
}

// Takes the file lock of the group of `msg`. A command of a forwarded group
// holds its node's group until the partner answered, and the partner's
// request thread takes the partner's group before the partner runs it. When
// both nodes start a command of the same group at once (both refresh their
// inventories), each node's group is held by its own command while the
// other's waits for it: both would wait out the lock time-out and fail. The
// active node's command goes first: the active node refuses at once a
// request of the partner that finds the group held by a command of its own,
// which frees the partner's group for the active node's command there.
bool TakeGroupLock(const DYO_MSG& msg, int group, FILE** handle) {
  const int command = static_cast<int>(msg.commandType);
  if (DYOIsMsgFromLocal(&msg.isRequest) != 0 || DYOGetLocalRole() != DYO_ROLE_ACTIVE)
    return DYOChkIfLockAndLock(command, kMutexTries, handle) == 0;
  // One attempt first; after the pause that follows a busy attempt, the
  // holder's record is in its slot.
  if (DYOChkIfLockAndLock(command, 0, handle) == 0) return true;
  if (HeldByLocalCommand(group)) {
    DYO_NOTICE("Refused command %d of the partner: a command of this node holds its lock group", command);
    return false;
  }
  return DYOChkIfLockAndLock(command, kMutexTries - 1, handle) == 0;
}

}  // namespace

State& S() { return *g_state; }

void StateControllerInit() {
  if (g_state == nullptr) g_state = new State;  // lives as long as the process
  State& s = *g_state;
  InitMutex(&s.logMutex);
  for (auto& m : s.groupMutex) InitMutex(&m);
  for (auto& m : s.eventMutex) InitMutex(&m);
  for (auto& m : s.retryMutex) InitMutex(&m);
  for (auto& c : s.retryCounter) c = 0;
  for (auto& h : s.groupHandle) h = nullptr;
  for (auto& slot : s.slots) slot.used = false;
}

bool LockLog() { return DYOPthreadLock(&S().logMutex, kMutexTries) == 0; }

void UnlockLog() {
  if (DYOPthreadUnLock(&S().logMutex) != 0 && DYOPthreadUnLock(&S().logMutex) != 0)
    DYO_ERR("Failed to unlock cmd log");
}

void ReturnToRequester(DYO_MSG* msg) {
  const int queue = DYOIsMsgFromLocal(&msg->isRequest) ? DYO_QUEUE_LOCAL_REPLY : DYO_QUEUE_TO_REMOTE;
  if (DYOSendMsgToQueue(queue, msg) != 0) DYO_ERR("Failed to send message: %s", strerror(errno));
}

}  // namespace dyo::sc

using namespace dyo::sc;

int MsgStateControllerLockCmd(DYO_MSG* msg) {
  const int group = GroupOf(msg->commandType);
  if (group == 0) return 0;
  if (group < 0) {
    LogLockFailure(msg);
    return -1;
  }
  State& s = S();
  FILE* handle = nullptr;
  if (!TakeGroupLock(*msg, group, &handle)) {
    DYO_ERR("Failed to get lock on state controller, command: %d", static_cast<int>(msg->commandType));
    LogLockFailure(msg);
    return -1;
  }
  bool ok = false;
  if (DYOPthreadLock(&s.groupMutex[group], kMutexTries) != 0) {
    DYO_ERR("Failed to get pthread lock for chk if lock and lock");
  } else {
    s.groupHandle[group] = handle;
    handle = nullptr;
    if (DYOPthreadUnLock(&s.groupMutex[group]) != 0) DYO_ERR("Failed to unlock on chk if lock and lock");
    // The record goes into its slot only under the log mutex; a command that
    // cannot be logged could never be failed back, so it is refused instead.
    if (!LockLog()) {
      DYO_ERR("Failed to get cmd log lock.");
    } else {
      LockSlot& slot = s.slots[group];
      slot.msg = *msg;
      slot.sentToRemote = 0;
      slot.used = true;
      UnlockLog();
      ok = true;
    }
  }
  if (!ok) {
    if (handle != nullptr) {
      DYOChkIfUnlockAndUnlock(static_cast<int>(msg->commandType), &handle);
    } else if (ReleaseGroup(group, msg->commandType) != 0) {
      DYO_ERR("ERROR: Failed to get lock on state controller, command: %d",
              static_cast<int>(msg->commandType));
    }
    LogLockFailure(msg);
    return -1;
  }
  return 0;
}

int ChkIfUnlockAndUnlock(uint32_t commandType) {
  const int group = GroupOf(commandType);
  if (group == 0) return 1;
  if (group < 0) return -1;
  return ReleaseGroup(group, commandType);
}

int MsgStateControllerUnlockCmd(const DYO_MSG* msg) {
  const int group = GroupOf(msg->commandType);
  if (group == 0) return 1;
  if (group < 0) return -1;
  // The slot is checked before anything is released: a result that comes
  // back after its command was failed back must not free the group that a
  // later command of the same group now holds.
  if (!LockLog()) {
    DYO_ERR("Failed to get cmd log lock.");
    return -1;
  }
  State& s = S();
  LockSlot& slot = s.slots[group];
  int ret = 2;
  if (slot.used && SameCommand(slot.msg, *msg)) {
    slot.used = false;
    ret = ReleaseGroup(group, msg->commandType);
  } else {
    char name[DYO_MSG_PROCESS_NAME_SIZE] = {};
    std::memcpy(name, msg->processName, sizeof name - 1);
    DYO_ERR(
        "Get command need to unlock, but the lock log is empty!, %d. Maybe the command already by failback. "
        "MsgIDN: %ld %ld process name: %s",
        static_cast<int>(msg->commandType), static_cast<long>(msg->msgIdn),
        static_cast<long>(slot.used ? slot.msg.msgIdn : 0), name);
  }
  UnlockLog();
  return ret;
}

int MaintainStateCtrlLock(const DYO_MSG* msg) {
  if (msg->dataSize != sizeof(DYO_LOCK_CMD_MAINTAIN)) {
    DYO_ERR("Wrong size");
    return -1;
  }
  DYO_LOCK_CMD_MAINTAIN req;
  std::memcpy(&req, msg->data, sizeof req);
  if (!LockLog()) {
    DYO_ERR("Failed to get lock command");
    return -1;
  }
  State& s = S();
  int ret = 0;
  switch (req.action) {
    case kFailbackRemote:
      for (int group = 1; group < kLockGroups; ++group) {
        LockSlot& slot = s.slots[group];
        if (!slot.used || slot.sentToRemote == 0) continue;
        DYO_ERR("Failback command: %d %ld", static_cast<int>(slot.msg.commandType),
                static_cast<long>(slot.msg.msgIdn));
        if (slot.msg.waitResponse != 1)
          DYO_ERR("Lock command is not wait for response? cmd: %d", static_cast<int>(slot.msg.commandType));
        slot.msg.isRequest = 0;
        slot.msg.result = 0;
        if (DYOSendMsgToQueue(DYO_QUEUE_LOCAL_REPLY, &slot.msg) != 0)
          DYO_ERR("Failed to send failed message");
        if (ReleaseGroup(group, slot.msg.commandType) != 0)
          DYO_ERR("Failed to unlock file locks on command: %d, %d", static_cast<int>(slot.msg.commandType),
                  group);
        slot.used = false;
      }
      break;
    case kMarkSentToRemote:
    case kMarkTimedOut: {
      const int group = GroupOf(req.lockCmd);
      if (group <= 0) {
        DYO_ERR("Get error lock cmd idx: %d", group);
        ret = -1;
        break;
      }
      LockSlot& slot = s.slots[group];
      if (!slot.used || slot.msg.commandType != req.lockCmd || slot.msg.msgIdn != req.msgIdn ||
          slot.msg.sendTime != req.sendTime) {
        DYO_ERR("command not match on MAINTAIN lock (id,idn) lockcmd:(%d,%ld) ori:(%d,%ld) action: %d",
                static_cast<int>(req.lockCmd), static_cast<long>(req.msgIdn),
                static_cast<int>(slot.msg.commandType), static_cast<long>(slot.msg.msgIdn),
                static_cast<int>(req.action));
        ret = -1;
        break;
      }
      if (req.action == kMarkSentToRemote) {
        slot.sentToRemote = 1;
      } else {
        DYO_ERR("Failback: Mark command is timeout: %d %ld", static_cast<int>(req.lockCmd),
                static_cast<long>(req.msgIdn));
        slot.used = false;
        if (ReleaseGroup(group, req.lockCmd) != 0) ret = -1;
      }
      break;
    }
    default:
      DYO_ERR("Bad parameter on MAINTAIN lock command");
      ret = -1;
  }
  if (DYOPthreadUnLock(&s.logMutex) != 0) DYO_ERR("Error: Failed to unlock cmd log!");
  return ret;
}
