/* Keeps the MAC address lists of ha.conf in line with the node's current
 * ports; the synchronisation monitor calls it on the active node at start.
 * C ABI of the node library. */
#ifndef DYO_NODE_HA_CONF_UPDATE_H
#define DYO_NODE_HA_CONF_UPDATE_H

#ifdef __cplusplus
extern "C" {
#endif

/* The cluster list "mac_all_ha" grows by the current ports beyond its count
 * or loses entries from its end, its first entries unchanged; the node's own
 * list is rewritten when it differs from the current one. 0 or -1. */
int DYOUpdateHAConf(void);

#ifdef __cplusplus
}
#endif

#endif
