/* The SAS expander heartbeat, the enclosure id and the enclosure-presence
 * test, and waking the partner. C ABI of the node library. */
#ifndef DYO_NODE_HEARTBEAT_H
#define DYO_NODE_HEARTBEAT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes this node's expander heartbeat every 2 s for ever, and raises a
 * disk-change notice when the enclosures change. */
void DYOSetExpanderHeartbeat(void);
/* 1 partner heartbeat seen, 0 not seen, -1 nothing could be read. */
int DYOGetRemoteExpanderHB(void);
/* The EEPROM text of the first enclosure (names the chassis) into `buf`. 0 or -1. */
int DYOGetEnclosureID(char* buf, int size);
/* 1 at least one enclosure listed, 0 none, -1 enumeration failed. */
int DYOChkIfEncLinked(void);
/* Wakes the partner with the MAC addresses of ha.conf. 0 or -1. */
int WakeUpRemote(const char* confPath);
int DYOWakeUpRemote(void);

#ifdef __cplusplus
}
#endif

#endif
