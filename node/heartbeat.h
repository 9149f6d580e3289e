/* The SAS expander heartbeat and the enclosure-presence test. C ABI of the
 * node library. */
#ifndef DYO_NODE_HEARTBEAT_H
#define DYO_NODE_HEARTBEAT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes this node's expander heartbeat for ever. */
void DYOSetExpanderHeartbeat(void);
/* 1 partner heartbeat seen, 0 not seen, -1 nothing could be read. */
int DYOGetRemoteExpanderHB(void);
/* 1 at least one enclosure listed, 0 none, -1 enumeration failed. */
int DYOChkIfEncLinked(void);
/* Wakes the partner over the network. 0 or -1. */
int DYOWakeUpRemote(void);

#ifdef __cplusplus
}
#endif

#endif
