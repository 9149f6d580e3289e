/* File lock groups: exclusive advisory whole-file locks on fixed lock files
 * under /tmp/dyo, by resource type and by manager command group. A handle is
 * the open stream on the lock file; an empty (NULL) handle means not held.
 * C ABI. */
#ifndef DYO_CORE_FILE_LOCK_H
#define DYO_CORE_FILE_LOCK_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Resource lock types. There is no type 4. */
enum {
  DYO_LOCK_HA_CONF = 0,
  DYO_LOCK_HA_STATUS = 1,
  DYO_LOCK_HW_INFO = 2,
  DYO_LOCK_ADJUST_SYS_DISK = 3,
  DYO_LOCK_BOOT_PROCEDURE = 5,
  DYO_LOCK_BOOT_UPDATE_DAEMON_FILE = 6,
  DYO_LOCK_BOOT_RECEIVE_DAEMON_FILE = 7,
  DYO_LOCK_UI_DYOINFO = 8,
  DYO_LOCK_UI_LOCALNODE = 9,
  DYO_LOCK_UI_REMOTENODE = 10,
  DYO_LOCK_UPGRADE_BIOS = 11,
  DYO_LOCK_CHECK_HEALTHY_STATUS = 12,
  /* The runtime-status word: its operation and health halves are changed by
   * different processes, each a read and a write of the whole word. */
  DYO_LOCK_RUNTIME_STATUS = 13,
};

/* Command lock groups (0: the command takes no lock). */
enum {
  DYO_CMD_LOCK_GROUP_NONE = 0,
  DYO_CMD_LOCK_GROUP_SYS = 1,     /* takeover-class commands 3, 11, 13, 48 */
  DYO_CMD_LOCK_GROUP_HWINFO = 2,  /* commands 24, 25, 26 */
  DYO_CMD_LOCK_GROUP_INSTALL = 3, /* command 47 */
};

/* Takes resource lock `type` with one attempt plus `retries` more, one second
 * apart. 0 with *handle set, or -1 with *handle NULL. Not re-entrant. */
int DYOFileLock(int type, int retries, FILE** handle);
/* Releases and closes; empties *handle; 0, or -1 when *handle is empty. */
int DYOFileUnlock(FILE** handle);
/* Deletes the lock file of `type` (way out of a lock left by a hung process):
 * the next DYOFileLock no longer waits for the old holder. 0 or -1. */
int DYOForceFileUnlock(int type);

/* The lock group (0 to 3) of a manager command id. */
int DYOGetCmdLockGroupID(int command);
/* 1 when the command has no group (nothing taken); otherwise takes the
 * group's lock with `retries` + 1 attempts: 0 with *handle set, or -1. */
int DYOChkIfLockAndLock(int command, int retries, FILE** handle);
/* The matching release: 1 for a command without group, 0 after a release,
 * -1 on error. */
int DYOChkIfUnlockAndUnlock(int command, FILE** handle);

/* Non-zero `lock`: takes DYO_LOCK_ADJUST_SYS_DISK with a single attempt;
 * zero: releases it. 0 or -1. */
int KIVODYOAdjustSystemRaidLock(FILE** handle, int lock);

#ifdef __cplusplus
}
#endif

#endif
