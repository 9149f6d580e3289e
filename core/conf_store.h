/* The cluster configuration store "ha.conf": the pair's identity (serial
 * numbers, MAC addresses), the monitored interfaces and services, its read
 * cache, its change flags, the sync record the active node sends to the
 * passive one, and the configured-interface information built from ha.conf and
 * ha.status. C ABI. */
#ifndef DYO_CORE_CONF_STORE_H
#define DYO_CORE_CONF_STORE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Configuration key ids; the node type (DYO_NODE_*) picks the pair's key or a
 * node's own ("0"/"1") form. */
enum {
  DYO_CONF_SN = 0,
  DYO_CONF_MONITOR_IF = 1,
  DYO_CONF_MAC_ALL = 2,
  DYO_CONF_IF_ALL = 3,
  DYO_CONF_MONITOR_SERVICE = 4,
  DYO_CONF_SN_CUSTOM = 5,
};

#define DYO_CONF_SN_SIZE 36
#define DYO_CONF_MAC_ALL_SIZE 162
#define DYO_CONF_MONITOR_IF_SIZE 144
#define DYO_CONF_MONITOR_SERVICE_SIZE 144

/* The active node's configuration as sent to the passive node (a wire
 * format). Text fields NUL-terminated and zero-filled. */
typedef struct DYO_SYNC_CONF {
  char snHa[DYO_CONF_SN_SIZE];
  char sn0[DYO_CONF_SN_SIZE];
  char sn1[DYO_CONF_SN_SIZE];
  char snHaCustom[DYO_CONF_SN_SIZE];
  char sn0Custom[DYO_CONF_SN_SIZE];
  char sn1Custom[DYO_CONF_SN_SIZE];
  char monitorIf[DYO_CONF_MONITOR_IF_SIZE];
  unsigned int valid; /* 1 when the record was filled */
} DYO_SYNC_CONF;

#define DYO_CONF_IF_MAX 9
#define DYO_CONF_IF_NAME_SIZE 16

/* ifs[0] is the cluster heartbeat interface, ifs[k] (1 to 8) ethernet k - 1. */
typedef struct DYO_CONF_IF_ENTRY {
  int ifIndex;   /* the entry number, -1 for an empty entry */
  int bondIndex; /* the bond it belongs to, -1 for none */
  int monitored;
  int staticIp;
  int present; /* configured on this node, alone or as a bond member */
  int localSpeed;
  int remoteSpeed; /* -1 unknown */
} DYO_CONF_IF_ENTRY;

typedef struct DYO_CONF_BOND_ENTRY {
  int bondIndex; /* -1 for an empty entry */
  int memberCount;
  int localSpeed; /* smallest known member speed, -1 unknown */
  int remoteSpeed;
  int monitored; /* any member monitored */
  int staticIp;
} DYO_CONF_BOND_ENTRY;

typedef struct DYO_CONF_CONFIGURED_IF {
  int isBond;
  int monitored;
  int index; /* ethernet index + 1, or the bond index; -1 for an empty entry */
  char name[DYO_CONF_IF_NAME_SIZE];
} DYO_CONF_CONFIGURED_IF;

typedef struct DYO_CONF_IF_INFO {
  DYO_CONF_IF_ENTRY ifs[DYO_CONF_IF_MAX];
  DYO_CONF_BOND_ENTRY bonds[DYO_CONF_IF_MAX];
  DYO_CONF_CONFIGURED_IF configured[DYO_CONF_IF_MAX];
  int ifCount;         /* highest ethernet index + 2 */
  int bondCount;       /* highest bond index + 1 */
  int configuredCount; /* configured interfaces */
} DYO_CONF_IF_INFO;

#ifdef __cplusplus
static_assert(sizeof(DYO_SYNC_CONF) == 364, "DYO_SYNC_CONF size");
static_assert(offsetof(DYO_SYNC_CONF, snHa) == 0, "DYO_SYNC_CONF.snHa");
static_assert(offsetof(DYO_SYNC_CONF, sn0) == 36, "DYO_SYNC_CONF.sn0");
static_assert(offsetof(DYO_SYNC_CONF, sn1) == 72, "DYO_SYNC_CONF.sn1");
static_assert(offsetof(DYO_SYNC_CONF, snHaCustom) == 108, "DYO_SYNC_CONF.snHaCustom");
static_assert(offsetof(DYO_SYNC_CONF, sn0Custom) == 144, "DYO_SYNC_CONF.sn0Custom");
static_assert(offsetof(DYO_SYNC_CONF, sn1Custom) == 180, "DYO_SYNC_CONF.sn1Custom");
static_assert(offsetof(DYO_SYNC_CONF, monitorIf) == 216, "DYO_SYNC_CONF.monitorIf");
static_assert(offsetof(DYO_SYNC_CONF, valid) == 360, "DYO_SYNC_CONF.valid");

static_assert(sizeof(DYO_CONF_IF_ENTRY) == 28, "DYO_CONF_IF_ENTRY size");
static_assert(offsetof(DYO_CONF_IF_ENTRY, ifIndex) == 0, "ifIndex");
static_assert(offsetof(DYO_CONF_IF_ENTRY, bondIndex) == 4, "bondIndex");
static_assert(offsetof(DYO_CONF_IF_ENTRY, monitored) == 8, "monitored");
static_assert(offsetof(DYO_CONF_IF_ENTRY, staticIp) == 12, "staticIp");
static_assert(offsetof(DYO_CONF_IF_ENTRY, present) == 16, "present");
static_assert(offsetof(DYO_CONF_IF_ENTRY, localSpeed) == 20, "localSpeed");
static_assert(offsetof(DYO_CONF_IF_ENTRY, remoteSpeed) == 24, "remoteSpeed");
static_assert(sizeof(DYO_CONF_BOND_ENTRY) == 24, "DYO_CONF_BOND_ENTRY size");
static_assert(offsetof(DYO_CONF_BOND_ENTRY, bondIndex) == 0, "bondIndex");
static_assert(offsetof(DYO_CONF_BOND_ENTRY, memberCount) == 4, "memberCount");
static_assert(offsetof(DYO_CONF_BOND_ENTRY, localSpeed) == 8, "localSpeed");
static_assert(offsetof(DYO_CONF_BOND_ENTRY, remoteSpeed) == 12, "remoteSpeed");
static_assert(offsetof(DYO_CONF_BOND_ENTRY, monitored) == 16, "monitored");
static_assert(offsetof(DYO_CONF_BOND_ENTRY, staticIp) == 20, "staticIp");
static_assert(sizeof(DYO_CONF_CONFIGURED_IF) == 28, "DYO_CONF_CONFIGURED_IF size");
static_assert(offsetof(DYO_CONF_CONFIGURED_IF, isBond) == 0, "isBond");
static_assert(offsetof(DYO_CONF_CONFIGURED_IF, monitored) == 4, "monitored");
static_assert(offsetof(DYO_CONF_CONFIGURED_IF, index) == 8, "index");
static_assert(offsetof(DYO_CONF_CONFIGURED_IF, name) == 12, "name");
static_assert(sizeof(DYO_CONF_IF_INFO) == 732, "DYO_CONF_IF_INFO size");
static_assert(offsetof(DYO_CONF_IF_INFO, ifs) == 0, "ifs");
static_assert(offsetof(DYO_CONF_IF_INFO, bonds) == 252, "bonds");
static_assert(offsetof(DYO_CONF_IF_INFO, configured) == 468, "configured");
static_assert(offsetof(DYO_CONF_IF_INFO, ifCount) == 720, "ifCount");
static_assert(offsetof(DYO_CONF_IF_INFO, bondCount) == 724, "bondCount");
static_assert(offsetof(DYO_CONF_IF_INFO, configuredCount) == 728, "configuredCount");
#endif

/* The key string of (nodeType, keyId), or NULL when refused. Per-node keys
 * depend on whether the addressed node is the left node ("sn0"). */
const char* DYOGetConfKey(int nodeType, int keyId);

/* 1 present, 0 absent, -1 error. The pair's serials and MAC addresses come
 * from the cache without a lock; every other read takes the configuration
 * lock. */
int DYOGetHAConf(int nodeType, int keyId, char* buf, int size);
/* Active node only. Writes under the configuration lock, drops a cached copy
 * of the key, and raises the change flag. 0 or -1. */
int DYOSetHAConf(int nodeType, int keyId, const char* value);
/* Rebuilds ha.info.cache from ha.conf. 0, or -1 on lock time-out. */
int DYOPrepareCachedConf(void);

/* Active node: fills `record` from ha.conf. Passive node: stores a received
 * record in ha.conf. 0 or -1. */
int DYOGetSyncHAConf(DYO_SYNC_CONF* record);
int DYOSetSyncHAConf(const DYO_SYNC_CONF* record);

/* "samba iscsitrg ftpd atalk nfsd". 0, or -1 (no buffer, or it does not fit). */
int DYOGetServiceNameList(char* buf, int size);
/* 1 when a restart of the named service may be skipped. */
int DYOIsSkipRestartService(const char* name);

/* Change flag /tmp/dyo/.dyo.conf.changed. */
int DYOSetConfChangeFlag(void);
int DYOIsConfChanged(void);
int DYOCleanConfChangeFlag(void);

/* Flag /tmp/dyo/.dyo.net.conf.changing: the network configuration is being
 * changed and the link checks pause. */
int DYOSetNetConfChanging(int changing);
int DYOIsNetConfChanging(void);

/* Configured-interface information. 0 or -1. */
int DYOGetConfIfInfo(DYO_CONF_IF_INFO* info);
/* 1 when the cluster heartbeat interface has a known local speed. */
int DYOIsHeartbeatLinkNormal(void);
/* The number of "eth%d"/"ovs_eth%d" (checkEth) or "bond%d"/"ovs_bond%d"
 * (checkBond) into *index. 0 or -1. */
int DYOParseIFIndex(const char* name, int* index, int checkEth, int checkBond);
/* 1 when the name starts with an accepted prefix. */
int DYOValidateIFPrefix(const char* name, int checkEth, int checkBond);

#ifdef __cplusplus
}
#endif

#endif
