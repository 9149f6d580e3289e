/* Host routes to the partner's cluster-link addresses: one per partner
 * address, through the local port of the same name (or the bond holding it),
 * with that port's cluster address as source. C ABI of the node library. */
#ifndef DYO_NODE_ROUTING_H
#define DYO_NODE_ROUTING_H

#ifdef __cplusplus
extern "C" {
#endif

/* `dyoIPs` / `dyoIfnames`: the partner's cluster-link lists; `action`
 * "replace" or "del". 0; -1 for bad or empty arguments or unreadable local
 * lists (a single failing route does not fail the call). */
int DYOSetRouting(const char* dyoIPs, const char* dyoIfnames, const char* action);
int DYOAddRouting(const char* dyoIPs, const char* dyoIfnames);
int DYODelRouting(const char* dyoIPs, const char* dyoIfnames);
int BootSetRouting(const char* dyoIPs, const char* dyoIfnames);

/* One host route through "/sbin/ip". Addresses must be single IPv4 hosts in
 * 169.254.0.0/16 and `dev` an interface name. 0 or -1. */
int SetRoutingRule(const char* action, const char* src, const char* dest, const char* dev);
int ReplaceRoutingRule(const char* src, const char* dest, const char* dev);
/* 0 the host route to `dest` on `dev` exists, 1 absent, -1 error. */
int HasRoutingRule(const char* dest, const char* dev);

#ifdef __cplusplus
}
#endif

#endif
