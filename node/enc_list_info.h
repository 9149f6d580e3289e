/* The host enclosure record: one node's chain of enclosures with their slots,
 * fans, power and temperature, and the result of the last judgement of that
 * chain against the correct one. A wire format between the nodes.
 * C ABI record of the node library. */
#ifndef DYO_NODE_ENC_LIST_INFO_H
#define DYO_NODE_ENC_LIST_INFO_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Table bounds of the wire record. Changing any of them moves the offsets and sizes asserted
   below. */
#define DYO_MAX_ENCLOSURES 15
#define DYO_ENC_ID_SIZE 36
#define DYO_ENC_MAX_SLOTS 15
#define DYO_ENC_MAX_FANS 8
#define DYO_ENC_MAX_POWER 2

/* encListStatus: judgement results. */
enum {
  /* JudgeEncList writes these into encListStatus. NOT_JUDGED is the value of a zeroed record. */
  DYO_ENC_LIST_NOT_JUDGED = 0,
  DYO_ENC_LIST_SAME = 1,
  DYO_ENC_LIST_NONE = 2,
  DYO_ENC_LIST_MORE = 3,
  DYO_ENC_LIST_DIFFERENT = 4,
  DYO_ENC_LIST_FEWER = 5,
};

/* hostType: the board location of the node. */
enum { DYO_HOST_TYPE_NONE = 0, DYO_HOST_TYPE_LOCATION_1 = 8, DYO_HOST_TYPE_LOCATION_2 = 16 };

/* linkStatus values and slotFlags bits. */
enum { DYO_ENC_UNLINKED = 1, DYO_ENC_LINKED = 2 };
/* Powers of two, so one slot's flags can be ORed together. */
enum {
  DYO_SLOT_FREE_DISK = 1,
  DYO_SLOT_MISSING_MEMBER_LOC1 = 2,
  DYO_SLOT_MISSING_MEMBER_LOC2 = 4,
  DYO_SLOT_USED = 8,
};

/* Every field is a 4-byte integer or the 36-byte identity, so there is no padding:
   4+4+36+4+8+8+32+60 = 156 bytes. */
typedef struct DYO_ENC_INFO {
  int32_t temperature;
  int32_t slotCount;
  char encId[DYO_ENC_ID_SIZE];
  int32_t encNumber;
  int32_t linkStatus[2];
  int32_t powerStatus[DYO_ENC_MAX_POWER];
  int32_t fanStatus[DYO_ENC_MAX_FANS];
  uint32_t slotFlags[DYO_ENC_MAX_SLOTS];
} DYO_ENC_INFO;

/* 100 reserved bytes plus 15 × 156 = 2340 put encListStatus at 2440, and nine int32 fields end the
   record at 2476. */
typedef struct DYO_ENC_LIST_INFO {
  char reserved0[100];
  DYO_ENC_INFO enc[DYO_MAX_ENCLOSURES];
  /* One of the judgement results above, or their OR when combined by EncLinkStatus. */
  int32_t encListStatus;
  int32_t hostType;
  int32_t reserved1;
  int32_t usedDisk;
  int32_t visibleDisk;
  /* Entries in use in enc. A record from outside must be bounded before this is trusted as an
     index. */
  int32_t encListLength;
  /* The judgement's matched length or first mismatch position. In the correct chain's record it is
     the correct length. */
  int32_t lastCorrectPos;
  /* Below 1 marks a record without data, which JudgeEncList leaves untouched. */
  int32_t memoryMB;
  /* Cleared by every judgement that runs. */
  int32_t validated;
} DYO_ENC_LIST_INFO;

#ifdef __cplusplus
/* The layout is pinned on the C++ side, so a field or padding change fails the build instead of
   garbling records exchanged between nodes. */
static_assert(sizeof(DYO_ENC_INFO) == 156, "DYO_ENC_INFO size");
static_assert(offsetof(DYO_ENC_INFO, temperature) == 0, "temperature");
static_assert(offsetof(DYO_ENC_INFO, slotCount) == 4, "slotCount");
static_assert(offsetof(DYO_ENC_INFO, encId) == 8, "encId");
static_assert(offsetof(DYO_ENC_INFO, encNumber) == 44, "encNumber");
static_assert(offsetof(DYO_ENC_INFO, linkStatus) == 48, "linkStatus");
static_assert(offsetof(DYO_ENC_INFO, powerStatus) == 56, "powerStatus");
static_assert(offsetof(DYO_ENC_INFO, fanStatus) == 64, "fanStatus");
static_assert(offsetof(DYO_ENC_INFO, slotFlags) == 96, "slotFlags");

static_assert(sizeof(DYO_ENC_LIST_INFO) == 2476, "DYO_ENC_LIST_INFO size");
static_assert(offsetof(DYO_ENC_LIST_INFO, reserved0) == 0, "reserved0");
static_assert(offsetof(DYO_ENC_LIST_INFO, enc) == 100, "enc");
static_assert(offsetof(DYO_ENC_LIST_INFO, encListStatus) == 2440, "encListStatus");
static_assert(offsetof(DYO_ENC_LIST_INFO, hostType) == 2444, "hostType");
static_assert(offsetof(DYO_ENC_LIST_INFO, reserved1) == 2448, "reserved1");
static_assert(offsetof(DYO_ENC_LIST_INFO, usedDisk) == 2452, "usedDisk");
static_assert(offsetof(DYO_ENC_LIST_INFO, visibleDisk) == 2456, "visibleDisk");
static_assert(offsetof(DYO_ENC_LIST_INFO, encListLength) == 2460, "encListLength");
static_assert(offsetof(DYO_ENC_LIST_INFO, lastCorrectPos) == 2464, "lastCorrectPos");
static_assert(offsetof(DYO_ENC_LIST_INFO, memoryMB) == 2468, "memoryMB");
static_assert(offsetof(DYO_ENC_LIST_INFO, validated) == 2472, "validated");
#endif

#ifdef __cplusplus
}
#endif

#endif
