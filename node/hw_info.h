/* The hardware information file "/tmp/dyo/hw_info": each node's enclosure
 * chain, the correct chain and the judgement of both, under the inventory
 * lock. C ABI of the node library. */
#ifndef DYO_NODE_HW_INFO_H
#define DYO_NODE_HW_INFO_H

#include <stdio.h>

#include "node/enc_list_info.h"
#include "node/md_info.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Flags of DYOHWGetLocalEncList. */
#define DYO_HW_SCAN_FAN_POWER 1
#define DYO_HW_SCAN_SLOTS 2
#define DYO_HW_SCAN_USED_DISKS 4
#define DYO_HW_SCAN_CHECK 8

/* The inventory lock (lock type 2), waited for a bounded time. 0 or -1. */
int DYOHWWaitAndLock(FILE** handle);
int DYOHWUnlock(FILE** handle);

/* Appends the "COMMON" section with its initial values, under the inventory
 * lock. 0 or -1. */
int DYOHWInitialHWInfo(void);

/* Disks-changed flag and notices. 0 or -1. */
int DYOHWSetDiskChange(void);
int DYOHWSendDiskChange(void);
int DYOHWRefreshHWInfo(int force);
int DYOHWRefreshHWInfoBothSide(void);
/* "IsDiskUpdated" of "COMMON", reset to 0; 0 when unreadable. */
int DYOHWIsDiskUpdatedFromLastCalled(void);
/* "RAIDDiskCount" of "SYS_RAID_0", or -1. */
int DYOHWGetMD0DiskCount(void);

/* Storage-space busy: 1 when a storage space is busy (and the space-busy
 * flag was raised), 0 when none is, -1 when the power-off library cannot
 * answer. DYOHWIsSpaceBusyBefore: 1 when the flag was up (it is taken down),
 * else 0. */
int DYOHWGetSpaceBusyStatus(void);
int DYOHWIsSpaceBusyBefore(void);

/* Enclosure chains. 0 or -1. */
int DYOHWGetLocalEncList(DYO_ENC_LIST_INFO* record, int flags);
int DYOHWReadEncList(int nodeType, DYO_ENC_LIST_INFO* record);
int DYOHWValidateNewEncList(int nodeType, DYO_ENC_LIST_INFO* record);
int DYOHWSaveValidateResult(int nodeType, DYO_ENC_LIST_INFO* record, DYO_ENC_LIST_INFO* otherRecord);
int DYOInitialEncList(void);

/* Arrays and storage spaces (the active node scans, the passive stores
 * what the active sends). DYOHWScanAllMDInfo: the number of arrays whose
 * membership changed, or -1. DYOHWScanAllSpaceRAID: the number of crashed
 * spaces and flash caches, or -1; "AllSpaceRAID" in `buf`. The others 0 or
 * -1; DYOHWReadAllMDInfo allocates `*records` (the caller frees it). */
int DYOHWScanAllMDInfo(void);
int DYOHWReadAllMDInfo(DYO_MD_INFO** records, int* count, char* mdEncList, int size);
int DYOHWWriteAllMDInfo(const DYO_MD_INFO* records, int count, const char* mdEncList);
int DYOHWScanAllSpaceRAID(char* buf, int size);
int DYOHWReadAllSpaceRAID(char* buf, int size);
int DYOHWWriteAllSpaceRAID(const char* text);
int DYOHWInitialMDInfoAndEncList(void);

/* Failed hardware of this node: "fan", "power" comma-separated into `buf`.
 * The number of failed reads, or -1 on a bad parameter. The failed-enclosure
 * text of the chassis (enclosures whose fans or power supplies failed, as
 * either node sees them): 0 or -1. */
int DYOHWGetFailedHardware(char* buf, int size);
int DYOHWGetFailedEncHardware(char* buf, int size);

/* Stores the fans, power supplies and temperatures of this node's chain
 * (`local`) and of the partner's (`remote`) for the user interface and for
 * DYOHWGetFailedEncHardware. A NULL record leaves that node's stored view as
 * it is; a record without enclosures clears it. 0 or -1. */
int DYOHWWriteFanPowerStatus(const DYO_ENC_LIST_INFO* local, const DYO_ENC_LIST_INFO* remote);

/* The summary of this node for the user interface. The number of problems
 * met (failed reads and failed parts), or -1 for a missing record. */
int DYOHWLoadNodeInfoUI(DYO_NODE_INFO_UI* info);

/* The chain of `record` as a comma-separated list into `buf`. Its length or -1. */
int DYOHWUtilGetEncListStr(const DYO_ENC_LIST_INFO* record, char* buf, int size);

#ifdef __cplusplus
}
#endif

#endif
