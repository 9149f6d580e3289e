/* The firmware (BIOS) upgrade bracket: tells the cluster that this node is
 * about to flash its firmware (the expander heartbeat goes quiet for a while)
 * and that it has finished. The flag /tmp/dyo/bios_upgrade marks an upgrade
 * in progress. C ABI. */
#ifndef DYO_CORE_BIOS_UPGRADE_H
#define DYO_CORE_BIOS_UPGRADE_H

#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 1 while the upgrade flag exists, else 0. */
int DYOIsUpgradingBios(void);

/* Creates the upgrade flag and lengthens the expander heartbeat time-out to
 * 600 seconds. 0, or -1 with the flag removed again. */
int DYOBiosUpgradeStart(void);

/* Removes the upgrade flag (the heartbeat writer then restores the expander
 * heartbeat time-out). 0 when the flag is gone, also when it was missing;
 * -1 when it cannot be removed. */
int DYOBiosUpgradeEnd(void);

/* The start of an upgrade on a dual-controller model; `lock` is a lock handle
 * slot (DYOFileLock) that may receive the firmware-upgrade lock. 0, or -1 with
 * nothing left held: a lock taken by the failed call is released again. */
int KIVODYOBiosUpgradeStart(FILE** lock);

/* The end of the upgrade; releases a lock held in `lock` on every path. 0 or -1. */
int KIVODYOBiosUpgradeEnd(FILE** lock);

#ifdef __cplusplus
}
#endif

#endif
