/* The LAN check between the nodes of one chassis: a UDP exchange on the
 * link-local cluster network (broadcast 169.254.255.255, port 7301) that
 * finds the partner, stores its addresses and serial, sets the host routes
 * to it and, at boot, orders the boot of the two nodes through the
 * boot-procedure lock. Every datagram is the 1404-byte packet followed by a
 * 32-byte HMAC-SHA256 trailer keyed with the link key's "mac_key".
 * C ABI of the node library. */
#ifndef DYO_NODE_LAN_CHECK_H
#define DYO_NODE_LAN_CHECK_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DYO_LAN_CHECK_PORT 7301
#define DYO_LAN_CHECK_BROADCAST "169.254.255.255"

/* Integers in host byte order; strings NUL-terminated and zero-filled. */
typedef struct {
  uint32_t bootRequest;
  uint32_t gotBootLock;
  uint32_t commInfoSet;
  char sn[36];
  char enclosureId[32];
  char token[32];
  char dyoIfnames[306];
  char dyoIPs[180];
  char hostIPs[180];
  char encListStr[540];
  char flashVersion[64];
  char reserved[2];
  uint32_t bootStage;
  uint32_t role;
  uint32_t visibleDisk;
  uint32_t ifCount;
  uint32_t daemonVersion;
} DYO_LAN_CHECK_PACKET;

/* status values */
enum { DYO_LAN_CHECK_OK = 1, DYO_LAN_CHECK_LINK_ERROR = 3, DYO_LAN_CHECK_ENC_LIST_DIFFERS = 4 };

typedef struct {
  int32_t status;
  int32_t ifCountDiffers;
  char localFlashVersion[64];
  char remoteFlashVersion[64];
} DYO_LAN_CHECK_RESULT;

/* The server loop; returns only when its socket fails. */
void DYOSrvToResRemoteLanChk(void);
/* 1 partner found and confirmed; 2 (boot mode) this node boots first; 0 no
 * answer; 3 sending failed; -1 error. `lockHandle` is the caller's
 * boot-procedure lock (required in boot mode). */
int DYOChkRemoteByLan(int bootMode, FILE** lockHandle, DYO_LAN_CHECK_RESULT* result);
/* Stores the partner's address, cluster-link list and serial. 0 or -1. */
int DYOSetCommunicationInfo(const char* addr, const char* dyoIPs, const char* sn);
/* Broadcasts this node's boot-done packet, which releases the boot lock the
 * partner's server holds for it. 0 or -1. */
int DYOUnlockRemoteBootLock(void);

#ifdef __cplusplus
}

static_assert(sizeof(DYO_LAN_CHECK_PACKET) == 1404);
static_assert(offsetof(DYO_LAN_CHECK_PACKET, bootRequest) == 0);
static_assert(offsetof(DYO_LAN_CHECK_PACKET, gotBootLock) == 4);
static_assert(offsetof(DYO_LAN_CHECK_PACKET, commInfoSet) == 8);
static_assert(offsetof(DYO_LAN_CHECK_PACKET, sn) == 12);
static_assert(offsetof(DYO_LAN_CHECK_PACKET, enclosureId) == 48);
static_assert(offsetof(DYO_LAN_CHECK_PACKET, token) == 80);
static_assert(offsetof(DYO_LAN_CHECK_PACKET, dyoIfnames) == 112);
static_assert(offsetof(DYO_LAN_CHECK_PACKET, dyoIPs) == 418);
static_assert(offsetof(DYO_LAN_CHECK_PACKET, hostIPs) == 598);
static_assert(offsetof(DYO_LAN_CHECK_PACKET, encListStr) == 778);
static_assert(offsetof(DYO_LAN_CHECK_PACKET, flashVersion) == 1318);
static_assert(offsetof(DYO_LAN_CHECK_PACKET, reserved) == 1382);
static_assert(offsetof(DYO_LAN_CHECK_PACKET, bootStage) == 1384);
static_assert(offsetof(DYO_LAN_CHECK_PACKET, role) == 1388);
static_assert(offsetof(DYO_LAN_CHECK_PACKET, visibleDisk) == 1392);
static_assert(offsetof(DYO_LAN_CHECK_PACKET, ifCount) == 1396);
static_assert(offsetof(DYO_LAN_CHECK_PACKET, daemonVersion) == 1400);
static_assert(sizeof(DYO_LAN_CHECK_RESULT) == 136);
static_assert(offsetof(DYO_LAN_CHECK_RESULT, ifCountDiffers) == 4);
static_assert(offsetof(DYO_LAN_CHECK_RESULT, localFlashVersion) == 8);
static_assert(offsetof(DYO_LAN_CHECK_RESULT, remoteFlashVersion) == 72);
#endif

#endif
