/* The installer's ha.conf initialisers: a fresh ha.conf with this node's
 * identity, or the node's identity written anew into an existing ha.conf of
 * a migrated node. The path is the caller's, resolved through the root like
 * every path of the system. C ABI of the node library. */
#ifndef DYO_NODE_HA_CONF_INIT_H
#define DYO_NODE_HA_CONF_INIT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Creates `confPath` (mode 0644), which must not exist, with the node's
 * serials and MAC list as the pair's and as node 0's, and "monitor_if" and
 * "monitor_service" with nothing monitored. The file appears complete or not
 * at all. Holds the ha.conf lock. 0 or -1. */
int KIVODYOInitialHAConf(const char* confPath);
/* In the existing `confPath`, drops both nodes' MAC lists and serials and
 * the pair's serial, then writes the node's identity as for a new file; the
 * monitored interfaces and services stay. Holds the ha.conf lock. 0 or -1. */
int KIVODYOInitialHAConfForMigrate(const char* confPath);

#ifdef __cplusplus
}
#endif

#endif
