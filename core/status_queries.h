/* Typed queries over the cluster status store: roles, runtime status, boot
 * stage and boot-done mask, readiness and liveness flags. They read
 * ha.status without a lock. C ABI. */
#ifndef DYO_CORE_STATUS_QUERIES_H
#define DYO_CORE_STATUS_QUERIES_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Roles (DYO_ROLE_*); 0 (unknown) when unreadable. */
int DYOGetLocalRole(void);
int DYOGetRemoteRole(void);

/* The runtime status byte; 1 (health unknown, no operation) when unreadable. */
int DYOGetOriginalRuntimeStatus(void);
/* The pair {health, operation}: health (byte & 0x0F) in the low 32 bits,
 * operation (byte & 0xF0) in the high 32 bits. */
uint64_t DYOGetRuntimeStatus(void);
#define DYO_RUNTIME_PAIR_HEALTH(pair) ((int)((uint64_t)(pair)&0xFFFFFFFFu))
#define DYO_RUNTIME_PAIR_OP(pair) ((int)((uint64_t)(pair) >> 32))
/* 1 when the pair's operation is takeover, switchover or failover. */
int DYOIsNowSwitchoverFailoverTakeover(uint64_t pair);

/* The local boot stage (DYO_BOOT_STAGE_*); 0 when unreadable. */
int DYOGetLocalBootStage(void);

/* Flags: 1 when the key holds "yes" in any letter case, else 0. */
int DYOIsNetStatusChanged(void);
int DYOIsTormdReady(void);
int DYOIsRemoteAliveByNet(void);
int DYOIsRemoteAliveByExpanderHB(void);
int DYOIsLocalHandlerReady(void);
int DYOIsRemoteHandlerReady(void);
int DYOIsRemoteHandlerReadyAndCommNormal(void);

/* The partner's boot-done bit mask; 255 when unreadable. The partner counts
 * as booted when the mask is readable and (mask & 5) == 1. */
int DYOGetRemoteBootDoneStatus(void);
int DYOIsRemoteBootDone(void);
int DYOIsRemoteBootDoneAndCommNormal(void);

/* 1 when the run-time directory /tmp/dyo exists. */
int DYOIsManagerRunning(void);
/* The role, or 0 when the manager is not running. */
int DYOGetLocalRoleIfRunning(void);
int DYOGetRemoteRoleIfRunning(void);
/* With the manager running and the expander-heartbeat key readable: stores
 * whether the partner is alive (by expander heartbeat, else by network) in
 * *alive and returns 0; otherwise -1 with *alive untouched. */
int DYOIsRemoteAlive(int* alive);

#ifdef __cplusplus
}
#endif

#endif
