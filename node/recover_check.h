/* The recovery of a partner whose boot flash is out of date: the identity
 * record a node sends to be checked or to announce a recovery, the
 * recover-check answer the partner makes from it, the auto-recover argument,
 * and the functions that decide and apply a recovery. The records are wire
 * formats between the nodes. C ABI of the node library. */
#ifndef DYO_NODE_RECOVER_CHECK_H
#define DYO_NODE_RECOVER_CHECK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DYO_IDENTITY_BUILD_SIZE 32
#define DYO_IDENTITY_SMALLFIX_SIZE 4
#define DYO_IDENTITY_SN_SIZE 36
#define DYO_IDENTITY_MAC_LIST_SIZE 162
#define DYO_MD_UUID_SIZE 64

/* Node identity record (also the boot information request of command 7,
 * whose MAC list and role stay zero). Texts NUL-terminated and zero-filled. */
typedef struct DYO_NODE_IDENTITY {
  char buildNumber[DYO_IDENTITY_BUILD_SIZE];       /* "buildnumber" of /etc.defaults/VERSION */
  char smallFixNumber[DYO_IDENTITY_SMALLFIX_SIZE]; /* "smallfixnumber" */
  char sn[DYO_IDENTITY_SN_SIZE];
  char macList[DYO_IDENTITY_MAC_LIST_SIZE];
  char padding[2];
  int32_t role;
} DYO_NODE_IDENTITY;

/* Recover-check answer. */
typedef struct DYO_RECOVER_CHECK_ANSWER {
  int32_t isPartner;  /* the asker's serial is the configured partner serial */
  int32_t doRecover;  /* the asker needs a recovery */
  int32_t notPartner; /* a partner serial is configured and differs from the asker's */
  int32_t installing; /* the answering node is installing (command 7 only) */
  int32_t role;       /* the answering node's role */
  int32_t fileServed; /* the answering node serves its recover archive */
  char md0Uuid[DYO_MD_UUID_SIZE];
  char md1Uuid[DYO_MD_UUID_SIZE];
} DYO_RECOVER_CHECK_ANSWER;

/* Auto-recover argument: the answer's tail from fileServed on. */
typedef struct DYO_AUTO_RECOVER_ARG {
  int32_t needOverride;
  char md0Uuid[DYO_MD_UUID_SIZE];
  char md1Uuid[DYO_MD_UUID_SIZE];
} DYO_AUTO_RECOVER_ARG;

/* Fills `answer` for the node `askerSn` that sent `identity`. 0 or -1. */
int ChkIfRecoverRemote(DYO_RECOVER_CHECK_ANSWER* answer, const char* askerSn,
                       const DYO_NODE_IDENTITY* identity);
/* Applies a recovery on this node: the boot flash image when needOverride,
 * then the array identities. 0 or -1. */
int DYOHandleAutoRecover(DYO_AUTO_RECOVER_ARG arg);
/* Tells the partner, through the manager, that this node was recovered. 0 or -1. */
int NotifyRecoverSuccess(void);

#ifdef __cplusplus
}

static_assert(sizeof(DYO_NODE_IDENTITY) == 240, "DYO_NODE_IDENTITY size");
static_assert(offsetof(DYO_NODE_IDENTITY, buildNumber) == 0, "buildNumber");
static_assert(offsetof(DYO_NODE_IDENTITY, smallFixNumber) == 32, "smallFixNumber");
static_assert(offsetof(DYO_NODE_IDENTITY, sn) == 36, "sn");
static_assert(offsetof(DYO_NODE_IDENTITY, macList) == 72, "macList");
static_assert(offsetof(DYO_NODE_IDENTITY, padding) == 234, "padding");
static_assert(offsetof(DYO_NODE_IDENTITY, role) == 236, "role");

static_assert(sizeof(DYO_RECOVER_CHECK_ANSWER) == 152, "DYO_RECOVER_CHECK_ANSWER size");
static_assert(offsetof(DYO_RECOVER_CHECK_ANSWER, isPartner) == 0, "isPartner");
static_assert(offsetof(DYO_RECOVER_CHECK_ANSWER, doRecover) == 4, "doRecover");
static_assert(offsetof(DYO_RECOVER_CHECK_ANSWER, notPartner) == 8, "notPartner");
static_assert(offsetof(DYO_RECOVER_CHECK_ANSWER, installing) == 12, "installing");
static_assert(offsetof(DYO_RECOVER_CHECK_ANSWER, role) == 16, "role");
static_assert(offsetof(DYO_RECOVER_CHECK_ANSWER, fileServed) == 20, "fileServed");
static_assert(offsetof(DYO_RECOVER_CHECK_ANSWER, md0Uuid) == 24, "md0Uuid");
static_assert(offsetof(DYO_RECOVER_CHECK_ANSWER, md1Uuid) == 88, "md1Uuid");

static_assert(sizeof(DYO_AUTO_RECOVER_ARG) == 132, "DYO_AUTO_RECOVER_ARG size");
static_assert(offsetof(DYO_AUTO_RECOVER_ARG, needOverride) == 0, "needOverride");
static_assert(offsetof(DYO_AUTO_RECOVER_ARG, md0Uuid) == 4, "md0Uuid");
static_assert(offsetof(DYO_AUTO_RECOVER_ARG, md1Uuid) == 68, "md1Uuid");
static_assert(offsetof(DYO_RECOVER_CHECK_ANSWER, fileServed) + sizeof(DYO_AUTO_RECOVER_ARG) ==
                  sizeof(DYO_RECOVER_CHECK_ANSWER),
              "the auto-recover argument is the answer's tail");
#endif

#endif
