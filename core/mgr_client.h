/* The client side of requests to the cluster manager: a command is packed
 * into a DYO_MSG, put on the manager request queue and, when asked, the
 * matching reply is awaited on the local reply queue. Also the message
 * identical number, the cleaner of stale queue records and the
 * dual-controller model test. C ABI. */
#ifndef DYO_CORE_MGR_CLIENT_H
#define DYO_CORE_MGR_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Largest request payload, and largest reply payload. */
#define DYO_MGR_REQ_MAX_DATA_IN 32399
#define DYO_MGR_REQ_MAX_DATA_OUT 32400

/* Results of DYOSendReqToMgr. */
enum {
  DYO_MGR_REQ_OK = 0,         /* sent (no wait), or the reply reports success */
  DYO_MGR_REQ_ERROR = -1,     /* not sent, or a local failure */
  DYO_MGR_REQ_FAILED = -2,    /* the reply reports failure, or its payload is too large */
  DYO_MGR_REQ_TIMED_OUT = -3, /* no reply in time; the command was failed back */
};

typedef struct DYO_MGR_REQ {
  uint32_t commandType; /* manager command id */
  void* dataIn;         /* request payload, or NULL */
  uint32_t dataInSize;  /* 1 to DYO_MGR_REQ_MAX_DATA_IN when dataIn is given */
  void* dataOut;        /* set: malloc'ed copy of the reply payload, or NULL; the caller frees it */
  uint32_t dataOutSize; /* set: the reply's payload size */
  uint32_t waitResponse;
  int64_t timeout; /* seconds to wait for the reply; 0 or less means 15 */
} DYO_MGR_REQ;

/* Command 40 (MaintainStateCtrlLock) action: mark a command timed out and
 * release its command-group lock. */
#define DYO_LOCK_CMD_ACTION_TIMEOUT 3

/* Payload of command 40 sent for a timed-out command that holds a lock group. */
typedef struct DYO_LOCK_CMD_MAINTAIN {
  uint32_t lockCmd; /* command id of the timed-out request */
  int64_t msgIdn;
  int64_t sendTime;
  uint32_t action;
} DYO_LOCK_CMD_MAINTAIN;

#ifdef __cplusplus
static_assert(sizeof(DYO_MGR_REQ) == 48, "DYO_MGR_REQ size");
static_assert(offsetof(DYO_MGR_REQ, commandType) == 0, "DYO_MGR_REQ.commandType");
static_assert(offsetof(DYO_MGR_REQ, dataIn) == 8, "DYO_MGR_REQ.dataIn");
static_assert(offsetof(DYO_MGR_REQ, dataInSize) == 16, "DYO_MGR_REQ.dataInSize");
static_assert(offsetof(DYO_MGR_REQ, dataOut) == 24, "DYO_MGR_REQ.dataOut");
static_assert(offsetof(DYO_MGR_REQ, dataOutSize) == 32, "DYO_MGR_REQ.dataOutSize");
static_assert(offsetof(DYO_MGR_REQ, waitResponse) == 36, "DYO_MGR_REQ.waitResponse");
static_assert(offsetof(DYO_MGR_REQ, timeout) == 40, "DYO_MGR_REQ.timeout");
static_assert(sizeof(DYO_LOCK_CMD_MAINTAIN) == 32, "DYO_LOCK_CMD_MAINTAIN size");
static_assert(offsetof(DYO_LOCK_CMD_MAINTAIN, lockCmd) == 0, "DYO_LOCK_CMD_MAINTAIN.lockCmd");
static_assert(offsetof(DYO_LOCK_CMD_MAINTAIN, msgIdn) == 8, "DYO_LOCK_CMD_MAINTAIN.msgIdn");
static_assert(offsetof(DYO_LOCK_CMD_MAINTAIN, sendTime) == 16, "DYO_LOCK_CMD_MAINTAIN.sendTime");
static_assert(offsetof(DYO_LOCK_CMD_MAINTAIN, action) == 24, "DYO_LOCK_CMD_MAINTAIN.action");
#endif

/* Sends `req` and, with waitResponse, waits for its reply. DYO_MGR_REQ_*. */
int DYOSendReqToMgr(DYO_MGR_REQ* req);

/* Thread ids above this are refused in a message identical number. */
#define DYO_MSG_MAXTID 0x100000L
#define DYO_TIME_CODE_MASK 0x7FFFFFFFFFFLL

/* The calling thread's kernel thread id | time code << 20, or -1. */
int64_t DYOGetMsgIdenticalID(void);
/* Uptime in whole hours plus one, masked to 43 bits. */
int64_t DYOGetTimeCode(void);
/* Drops from the seven queues every record whose time code is at most
 * `timeCode`. 0, or -1 for a time code out of range. */
int DYOCleanAllMsgQueue(int64_t timeCode);

/* 1 on a dual-controller model; decided once and remembered. */
int KLIBCSupportDualhead(void);

#ifdef __cplusplus
}
#endif

#endif
