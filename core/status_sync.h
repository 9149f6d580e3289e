/* The sync record in which the active node sends its view of itself (and
 * what it knows of the partner) to the partner, and its conversion to and
 * from the status store. The layout is a wire format. C ABI. */
#ifndef DYO_CORE_STATUS_SYNC_H
#define DYO_CORE_STATUS_SYNC_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Text fields are NUL-terminated and zero-filled. */
typedef struct DYO_SYNC_STATUS {
  char monitoredIfNoStaticIp[306]; /* key 26, HA node */
  char ifHasStaticIp[306];         /* key 25 */
  char hostIfSpeed[72];            /* key 11 */
  char hostIfStatus[36];           /* key 10, local node of the sender */
  char hostIfname[306];            /* key 6 */
  char hostDyoIfname[306];         /* key 7 */
  char hostIp[180];                /* key 8 */
  char hostDyoIp[180];             /* key 9 */
  char hostVersion[32];            /* key 16 */
  char failedHardware[144];        /* key 19 */
  char failedServices[144];        /* key 17, remote node of the sender */
  char failedInterfaces[144];      /* key 18, remote node of the sender */
  char blockingTasks[1024];        /* key 43, remote node of the sender */
  char unused[4];
  int32_t role; /* key 5, as a number */
} DYO_SYNC_STATUS;

static_assert(sizeof(DYO_SYNC_STATUS) == 3188, "DYO_SYNC_STATUS size");
static_assert(offsetof(DYO_SYNC_STATUS, monitoredIfNoStaticIp) == 0, "monitoredIfNoStaticIp");
static_assert(offsetof(DYO_SYNC_STATUS, ifHasStaticIp) == 306, "ifHasStaticIp");
static_assert(offsetof(DYO_SYNC_STATUS, hostIfSpeed) == 612, "hostIfSpeed");
static_assert(offsetof(DYO_SYNC_STATUS, hostIfStatus) == 684, "hostIfStatus");
static_assert(offsetof(DYO_SYNC_STATUS, hostIfname) == 720, "hostIfname");
static_assert(offsetof(DYO_SYNC_STATUS, hostDyoIfname) == 1026, "hostDyoIfname");
static_assert(offsetof(DYO_SYNC_STATUS, hostIp) == 1332, "hostIp");
static_assert(offsetof(DYO_SYNC_STATUS, hostDyoIp) == 1512, "hostDyoIp");
static_assert(offsetof(DYO_SYNC_STATUS, hostVersion) == 1692, "hostVersion");
static_assert(offsetof(DYO_SYNC_STATUS, failedHardware) == 1724, "failedHardware");
static_assert(offsetof(DYO_SYNC_STATUS, failedServices) == 1868, "failedServices");
static_assert(offsetof(DYO_SYNC_STATUS, failedInterfaces) == 2012, "failedInterfaces");
static_assert(offsetof(DYO_SYNC_STATUS, blockingTasks) == 2156, "blockingTasks");
static_assert(offsetof(DYO_SYNC_STATUS, unused) == 3180, "unused");
static_assert(offsetof(DYO_SYNC_STATUS, role) == 3184, "role");

/* Fills `record` from the store for `nodeType` under the status lock. Fields
 * whose key cannot be read keep their contents. 0 or -1. */
int DYOGetSyncHAStatus(int nodeType, DYO_SYNC_STATUS* record);
/* Stores a received record for `nodeType` under the status lock. The record
 * is not modified. 0 or -1. No change flag. */
int DYOSetSyncHAStatus(int nodeType, const DYO_SYNC_STATUS* record);

#ifdef __cplusplus
}
#endif

#endif
