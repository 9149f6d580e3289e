/* The local interface and address lists exchanged with the partner, the
 * interface queries behind them, and the mapping of a partner address to its
 * cluster-link address. C ABI of the node library. */
#ifndef DYO_NODE_HOST_IF_INFO_H
#define DYO_NODE_HOST_IF_INFO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Field widths of the interface lists. */
#define DYO_IFNAME_LIST_SIZE 306
#define DYO_IP_LIST_SIZE 180

/* All text NUL-terminated. Cluster-link lists: entry 0 is "mon.hb0"; host
 * lists: entry k - 1 is the k-th data interface. */
typedef struct {
  char hostIfnames[DYO_IFNAME_LIST_SIZE];
  char dyoIfnames[DYO_IFNAME_LIST_SIZE];
  char hostIPs[DYO_IP_LIST_SIZE];
  char dyoIPs[DYO_IP_LIST_SIZE];
  char staticIpFlags[DYO_IFNAME_LIST_SIZE];
} DYO_HOST_IF_INFO;

/* The boot variant: the first four fields only. */
typedef struct {
  char hostIfnames[DYO_IFNAME_LIST_SIZE];
  char dyoIfnames[DYO_IFNAME_LIST_SIZE];
  char hostIPs[DYO_IP_LIST_SIZE];
  char dyoIPs[DYO_IP_LIST_SIZE];
} DYO_BOOT_HOST_IF_INFO;

/* Bits of DYOGetNetInfo's `what`. */
#define DYO_NET_INFO_ADDR 0x1
#define DYO_NET_INFO_MAC 0x2

typedef struct {
  uint32_t reserved;
  char ip[20];
  uint8_t mac[6];
} DYO_NET_INFO;

/* Fills `info`; mode 0 retries failed passes, mode 1 makes one pass. The
 * number of data ports found (bond members one by one), -1 out of memory. */
int GetHostIFandIP(DYO_HOST_IF_INFO* info, int mode);
int BootGetHostIFAndIP(DYO_BOOT_HOST_IF_INFO* info);
/* "<name>:DYO" into `out`: 0; 1 not a cluster-carrying interface; -1 bad name. */
int DYOGetDYOInterface(const char* ifname, char* out, int size);
/* 0 or -1. */
int DYOGetNetInfo(const char* ifname, DYO_NET_INFO* out, int what);
/* Maps `addr` (20 bytes, in/out) to the partner's cluster address. 0 or -1. */
int GetRemoteIPToCommunicate(const char* hostIPs, const char* dyoIPs, char* addr);
/* The same, never failing: addr stays as it was where the mapping fails. */
int BootGetRemoteIPToCommunicate(const char* hostIPs, const char* dyoIPs, char* addr);

#ifdef __cplusplus
}

static_assert(sizeof(DYO_HOST_IF_INFO) == 1278);
static_assert(offsetof(DYO_HOST_IF_INFO, hostIfnames) == 0);
static_assert(offsetof(DYO_HOST_IF_INFO, dyoIfnames) == 306);
static_assert(offsetof(DYO_HOST_IF_INFO, hostIPs) == 612);
static_assert(offsetof(DYO_HOST_IF_INFO, dyoIPs) == 792);
static_assert(offsetof(DYO_HOST_IF_INFO, staticIpFlags) == 972);
static_assert(sizeof(DYO_BOOT_HOST_IF_INFO) == 972);
static_assert(offsetof(DYO_BOOT_HOST_IF_INFO, dyoIPs) == 792);
static_assert(sizeof(DYO_NET_INFO) == 32);
static_assert(offsetof(DYO_NET_INFO, ip) == 4);
static_assert(offsetof(DYO_NET_INFO, mac) == 24);
#endif

#endif
