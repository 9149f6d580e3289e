/* The array record and the node summary: one software array's member disks
 * per enclosure position (now and at its last healthy state) with its status
 * and uuid, as the active node sends its arrays to the passive node; and the
 * summary of one node for the user interface. Wire formats between the nodes.
 * C ABI records of the node library. */
#ifndef DYO_NODE_MD_INFO_H
#define DYO_NODE_MD_INFO_H

#include <stddef.h>
#include <stdint.h>

#include "node/enc_list_info.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DYO_MD_UUID_SIZE 64
/* Slots of one enclosure position in a member bitmap (bit s - 1 for slot s). */
#define DYO_MD_MAP_SLOTS 16
/* The "MDEncList" field that leads the payload of command 25. */
#define DYO_MD_ENC_LIST_SIZE 540
/* The "AllSpaceRAID" payload of command 24. */
#define DYO_SPACE_RAID_SIZE 11700

typedef struct DYO_MD_SLOTS {
  uint16_t disk;            /* member slots now */
  uint16_t lastCorrectDisk; /* member slots at the last healthy state */
} DYO_MD_SLOTS;

typedef struct DYO_MD_INFO {
  DYO_MD_SLOTS slots[DYO_MAX_ENCLOSURES]; /* per enclosure position of "MDEncList" */
  int32_t status;                         /* "RAIDStatus" */
  int32_t diskCount;                      /* "RAIDDiskCount" */
  char uuid[DYO_MD_UUID_SIZE];            /* "RAIDUUID", NUL-terminated */
} DYO_MD_INFO;

#define DYO_NODE_SN_SIZE 36

typedef struct DYO_NODE_INFO_UI {
  int32_t role;
  char sn[DYO_NODE_SN_SIZE];
  int32_t temperature; /* degrees Celsius, -1 unknown */
  int32_t memoryMB;
  int32_t fanSummary;   /* DYO_NODE_PART_* */
  int32_t powerSummary; /* DYO_NODE_PART_* */
} DYO_NODE_INFO_UI;

/* fanSummary, powerSummary. */
enum { DYO_NODE_PART_NORMAL = 2, DYO_NODE_PART_FAILED = 3, DYO_NODE_PART_UNKNOWN = 9 };

#ifdef __cplusplus
static_assert(sizeof(DYO_MD_SLOTS) == 4, "DYO_MD_SLOTS size");
static_assert(offsetof(DYO_MD_SLOTS, disk) == 0, "disk");
static_assert(offsetof(DYO_MD_SLOTS, lastCorrectDisk) == 2, "lastCorrectDisk");
static_assert(sizeof(DYO_MD_INFO) == 132, "DYO_MD_INFO size");
static_assert(offsetof(DYO_MD_INFO, slots) == 0, "slots");
static_assert(offsetof(DYO_MD_INFO, status) == 60, "status");
static_assert(offsetof(DYO_MD_INFO, diskCount) == 64, "diskCount");
static_assert(offsetof(DYO_MD_INFO, uuid) == 68, "uuid");
static_assert(sizeof(DYO_NODE_INFO_UI) == 56, "DYO_NODE_INFO_UI size");
static_assert(offsetof(DYO_NODE_INFO_UI, role) == 0, "role");
static_assert(offsetof(DYO_NODE_INFO_UI, sn) == 4, "sn");
static_assert(offsetof(DYO_NODE_INFO_UI, temperature) == 40, "temperature");
static_assert(offsetof(DYO_NODE_INFO_UI, memoryMB) == 44, "memoryMB");
static_assert(offsetof(DYO_NODE_INFO_UI, fanSummary) == 48, "fanSummary");
static_assert(offsetof(DYO_NODE_INFO_UI, powerSummary) == 52, "powerSummary");
#endif

#ifdef __cplusplus
}
#endif

#endif
