/* The identities (UUIDs) of the system arrays md0 and md1 kept on the boot
 * flash's partition 3, and the node's MAC list. C ABI of the node library. */
#ifndef DYO_NODE_MD_UUID_H
#define DYO_NODE_MD_UUID_H

#ifdef __cplusplus
extern "C" {
#endif

int KIVODYOSetMDUUIDToSATADOM(const char* md0Uuid, const char* md1Uuid);
int KIVODYOGetMDUUIDFromSATADOM(char* md0Uuid, int size0, char* md1Uuid, int size1);
/* "mon.hb0"'s hardware address, then "," and each port's. 0 or -1. */
int DYOGetAllMacStr(char* buf, int size);

#ifdef __cplusplus
}
#endif

#endif
