/* The node's own network facts in the status store. C ABI of the node library. */
#ifndef DYO_NODE_NET_STATUS_H
#define DYO_NODE_NET_STATUS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Stores the local interfaces and addresses in the status store. 0 or -1. */
int DYOLoadNetStatus(void);

#ifdef __cplusplus
}
#endif

#endif
