/* Routes to the partner's cluster-link addresses as the status store knows
 * them; called by the peer link when the partner's addresses change.
 * C ABI of the node library. */
#ifndef DYO_DAEMON_LIB_COMM_ROUTING_H
#define DYO_DAEMON_LIB_COMM_ROUTING_H

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the partner's cluster-link addresses and interface names from the
 * status store and sets host routes to them. The routing result, or -1 when
 * the status store cannot be read. */
int DYOReadAndSetRouting(void);

#ifdef __cplusplus
}
#endif

#endif
