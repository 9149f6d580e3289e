/* Small queries and actions of the core library: versions, the node's and
 * the pair's serial numbers and MAC addresses, event filters, console output,
 * reboot and power-off of a non-active node, update requests, requests
 * forwarded by the manager, the healthy-status refresh, the shutdown of the
 * partner and the system-disk list. C ABI. */
#ifndef DYO_CORE_CORE_QUERIES_H
#define DYO_CORE_CORE_QUERIES_H

#include <stddef.h>
#include <stdint.h>

#include "core/kv_file.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Payload of command 17 (Upgrade). */
typedef struct DYO_UPGRADE_INFO {
  int32_t needUpdateFlash; /* the partner's boot device must follow */
  char activeSn[36];       /* serial of the installing node */
  char version[64];
  int32_t updateType; /* 1 upgrade, 2 small update */
} DYO_UPGRADE_INFO;

/* Payload of command 34 (SendLogToRemote). */
typedef struct DYO_LOG_RECORD {
  int32_t logType;
  int32_t level;
  uint64_t eventId;
  char text1[128];
  char text2[128];
  char text3[128];
  char text4[128];
  char extra[40];
} DYO_LOG_RECORD;

/* Payload of command 52 (SendNotifyDataToRemote). */
typedef struct DYO_NOTIFY_PARAM {
  char key[256];
  char value[256];
} DYO_NOTIFY_PARAM;
typedef struct DYO_NOTIFY_RECORD {
  char tag[1024];
  DYO_NOTIFY_PARAM params[10];
  int32_t count; /* pairs in use */
  int32_t options;
} DYO_NOTIFY_RECORD;

#ifdef __cplusplus
static_assert(sizeof(DYO_UPGRADE_INFO) == 108, "DYO_UPGRADE_INFO size");
static_assert(offsetof(DYO_UPGRADE_INFO, needUpdateFlash) == 0, "needUpdateFlash");
static_assert(offsetof(DYO_UPGRADE_INFO, activeSn) == 4, "activeSn");
static_assert(offsetof(DYO_UPGRADE_INFO, version) == 40, "version");
static_assert(offsetof(DYO_UPGRADE_INFO, updateType) == 104, "updateType");
static_assert(sizeof(DYO_LOG_RECORD) == 568, "DYO_LOG_RECORD size");
static_assert(offsetof(DYO_LOG_RECORD, logType) == 0, "logType");
static_assert(offsetof(DYO_LOG_RECORD, level) == 4, "level");
static_assert(offsetof(DYO_LOG_RECORD, eventId) == 8, "eventId");
static_assert(offsetof(DYO_LOG_RECORD, text1) == 16, "text1");
static_assert(offsetof(DYO_LOG_RECORD, text2) == 144, "text2");
static_assert(offsetof(DYO_LOG_RECORD, text3) == 272, "text3");
static_assert(offsetof(DYO_LOG_RECORD, text4) == 400, "text4");
static_assert(offsetof(DYO_LOG_RECORD, extra) == 528, "extra");
static_assert(sizeof(DYO_NOTIFY_PARAM) == 512, "DYO_NOTIFY_PARAM size");
static_assert(offsetof(DYO_NOTIFY_PARAM, value) == 256, "value");
static_assert(sizeof(DYO_NOTIFY_RECORD) == 6152, "DYO_NOTIFY_RECORD size");
static_assert(offsetof(DYO_NOTIFY_RECORD, tag) == 0, "tag");
static_assert(offsetof(DYO_NOTIFY_RECORD, params) == 1024, "params");
static_assert(offsetof(DYO_NOTIFY_RECORD, count) == 6144, "count");
static_assert(offsetof(DYO_NOTIFY_RECORD, options) == 6148, "options");
#endif

/* Node facts. */
int GetSysVersion(int* out); /* major * 100 + minor */
int DYOGetRemoteSerialNumber(char* buf, int size);
int KIVODYOGetSerialNumber(int custom, char* buf, int size);
int KIVODYOGetMac(int index, char* buf, int size);
int DYOIsClusterLogEvent(uint64_t eventId);
int DYOIsHardwareNotification(const char* name);
int DYOGetHealthyStatusText(char* buf, int size);
int DYOConsoleOutput(const char* text);

/* Reboot and power-off of a node in flash mode (not active). */
int DYOFlashModeReboot(void);
int DYOFlashModePoweroff(void);
int KIVODYOPassiveReboot(void);
int KIVODYOPassivePoweroff(void);

/* Update requests. */
int DYOUpgrade(const DYO_UPGRADE_INFO* record); /* 0, -1, or -2: partner seen only on the expander */
int KIVODYOUpgrade(const char* version);
int KIVODYOSmallUpdate(const char* version, int needUpdateFlash);
int DYOUpgradeFail(void);
int KIVODYOUpgradeFail(void);
int KIVODYOSmallUpdateFail(void);

/* Requests the manager forwards, without a reply. */
int KIVODYOSendLogToRemote(DYO_LOG_RECORD logRecord);
int KIVODYOSendNotifyDataToRemote(const DYO_NOTIFY_RECORD* data);
int KIVODYOSendBuzzerOffCfgToRemote(void);
int KIVODYOSyncPasswdToRemote(void);
int KIVODYORemoteFanAdjust(const void* data, int size);
int KIVODYOAdjustSystemDisk(void);
int DYOCheckHealthyStatusNoWait(void);

/* Requests that wait for the reply. */
int KIVODYOBonding(const char* ifList, int size);
int KIVODYOBondingDone(int value);
int KIVODYOResetButtonPress(void);

/* Healthy status word. DYOGetHealthyStatus: 0, -1 absent, -2 no `out`. */
int DYOGetHealthyStatus(uint32_t* out);
int DYOCheckHealthyStatus(uint32_t* out);

/* 0 partner gone, -1 refused, -2 not sent, -3 manager not running, -4 time-out. */
int KIVODYOShutdownRemoteAndWaitDisconnectedOnActive(void);
/* Looks up to `looks` times, one second apart (the first at once), at the
 * partner's channels in the status store: 0 as soon as it is seen neither by
 * network nor by expander heartbeat, -1 when it was seen at every look. */
int DYOWaitRemoteGone(int looks);

/* The HA "system_disk_list" (active node only). */
int KIVODYOSetSystemDiskList(const KLIBC_SZLIST* list);
int KIVODYOGetSystemDiskList(KLIBC_SZLIST* list);

#ifdef __cplusplus
}
#endif

#endif
