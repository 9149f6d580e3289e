/* Host routes to the partner's cluster-link addresses over the cluster-link
 * interfaces. C ABI of the node library. */
#ifndef DYO_NODE_ROUTING_H
#define DYO_NODE_ROUTING_H

#ifdef __cplusplus
extern "C" {
#endif

/* `dyoIPs`: the partner's cluster-link addresses, comma-separated;
 * `dyoIfnames`: the matching local interfaces. 0, or -1 for bad arguments. */
int DYOAddRouting(const char* dyoIPs, const char* dyoIfnames);
int DYODelRouting(const char* dyoIPs, const char* dyoIfnames);

#ifdef __cplusplus
}
#endif

#endif
