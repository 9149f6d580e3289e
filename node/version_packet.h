/* The daemon version datagrams of the two protocol generations (UDP 7303 and
 * 7305) and the file information the daemon file server sends (TCP 7304).
 * Fixed little-endian layouts; text fields NUL-terminated and zero-filled.
 * C ABI records of the node library. */
#ifndef DYO_NODE_VERSION_PACKET_H
#define DYO_NODE_VERSION_PACKET_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DYO_VERSION_PORT_V0 7303
#define DYO_DAEMON_FILE_PORT 7304
#define DYO_VERSION_PORT_V1 7305

/* The version this system announces in protocol 0, and the placeholder range
 * (1000000 + boot-daemon protocol version) of a node that has no real version. */
#define DYO_VERSION_V0_ANNOUNCED 1000001
#define DYO_VERSION_PLACEHOLDER_MIN 1000000
#define DYO_VERSION_PLACEHOLDER_MAX 9999999
#define DYO_BOOT_DAEMON_VERSION 1
/* reserved[0] of an answer whose token is the request's token, sent back;
 * zero in the answers of servers that do not. */
#define DYO_VERSION_ECHO_MARK 1

typedef struct DYO_VERSION_PACKET_V0 {
  uint32_t isActive;
  char version[8];
  char sn[36];
  char enclosureId[32];
  char token[32];
  char dyoIfnames[306];
  char dyoIPs[180];
  char hostIPs[180];
  char reserved[2];
} DYO_VERSION_PACKET_V0;

typedef struct DYO_VERSION_PACKET_V1 {
  uint32_t isActive;
  uint32_t bootDaemonVersion;
  uint32_t constantOne;
  char version[64];
  char sn[36];
  char enclosureId[32];
  char token[32];
  char dyoIfnames[306];
  char dyoIPs[180];
  char hostIPs[180];
  char reserved[1026];
} DYO_VERSION_PACKET_V1;

typedef struct DYO_DAEMON_FILE_INFO {
  uint64_t checksum;
  uint64_t size;
} DYO_DAEMON_FILE_INFO;

#ifdef __cplusplus
static_assert(sizeof(DYO_VERSION_PACKET_V0) == 780, "DYO_VERSION_PACKET_V0 size");
static_assert(offsetof(DYO_VERSION_PACKET_V0, isActive) == 0, "isActive");
static_assert(offsetof(DYO_VERSION_PACKET_V0, version) == 4, "version");
static_assert(offsetof(DYO_VERSION_PACKET_V0, sn) == 12, "sn");
static_assert(offsetof(DYO_VERSION_PACKET_V0, enclosureId) == 48, "enclosureId");
static_assert(offsetof(DYO_VERSION_PACKET_V0, token) == 80, "token");
static_assert(offsetof(DYO_VERSION_PACKET_V0, dyoIfnames) == 112, "dyoIfnames");
static_assert(offsetof(DYO_VERSION_PACKET_V0, dyoIPs) == 418, "dyoIPs");
static_assert(offsetof(DYO_VERSION_PACKET_V0, hostIPs) == 598, "hostIPs");
static_assert(offsetof(DYO_VERSION_PACKET_V0, reserved) == 778, "reserved");

static_assert(sizeof(DYO_VERSION_PACKET_V1) == 1868, "DYO_VERSION_PACKET_V1 size");
static_assert(offsetof(DYO_VERSION_PACKET_V1, isActive) == 0, "isActive");
static_assert(offsetof(DYO_VERSION_PACKET_V1, bootDaemonVersion) == 4, "bootDaemonVersion");
static_assert(offsetof(DYO_VERSION_PACKET_V1, constantOne) == 8, "constantOne");
static_assert(offsetof(DYO_VERSION_PACKET_V1, version) == 12, "version");
static_assert(offsetof(DYO_VERSION_PACKET_V1, sn) == 76, "sn");
static_assert(offsetof(DYO_VERSION_PACKET_V1, enclosureId) == 112, "enclosureId");
static_assert(offsetof(DYO_VERSION_PACKET_V1, token) == 144, "token");
static_assert(offsetof(DYO_VERSION_PACKET_V1, dyoIfnames) == 176, "dyoIfnames");
static_assert(offsetof(DYO_VERSION_PACKET_V1, dyoIPs) == 482, "dyoIPs");
static_assert(offsetof(DYO_VERSION_PACKET_V1, hostIPs) == 662, "hostIPs");
static_assert(offsetof(DYO_VERSION_PACKET_V1, reserved) == 842, "reserved");

static_assert(sizeof(DYO_DAEMON_FILE_INFO) == 16, "DYO_DAEMON_FILE_INFO size");
static_assert(offsetof(DYO_DAEMON_FILE_INFO, checksum) == 0, "checksum");
static_assert(offsetof(DYO_DAEMON_FILE_INFO, size) == 8, "size");
#endif

#ifdef __cplusplus
}
#endif

#endif
