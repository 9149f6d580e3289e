/* Data the active node keeps in step on the partner. C ABI of the node library. */
#ifndef DYO_NODE_PEER_SYNC_H
#define DYO_NODE_PEER_SYNC_H

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the administrator password hash to the partner. 0 or -1. */
int KIVODYOSyncPasswdToRemote(void);

#ifdef __cplusplus
}
#endif

#endif
