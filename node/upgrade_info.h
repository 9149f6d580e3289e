/* The upgrade marker "/.dyo_upgrade". C ABI of the node library. */
#ifndef DYO_NODE_UPGRADE_INFO_H
#define DYO_NODE_UPGRADE_INFO_H

#ifdef __cplusplus
extern "C" {
#endif

/* Ends an upgrade: removes the marker and resets the runtime operation. 0 or -1. */
int DYOClearUpgradeInfo(void);

#ifdef __cplusplus
}
#endif

#endif
