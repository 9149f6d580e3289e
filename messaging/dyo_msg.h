/* The fixed 32544-byte record that travels on every local message queue and,
 * encrypted, on the peer link; and the numbers of the node's seven queues.
 * Plain C layout, shared by C and C++ callers. */
#ifndef DYO_MESSAGING_DYO_MSG_H
#define DYO_MESSAGING_DYO_MSG_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DYO_MSG_SN_SIZE 36
#define DYO_MSG_DATA_SIZE 32400
#define DYO_MSG_PROCESS_NAME_SIZE 64
/* Bytes passed to msgsnd/msgrcv: the record without its message type. */
#define DYO_MSG_TEXT_SIZE 32536

/* Queue numbers; also the project id of each queue's ftok key. */
enum {
  DYO_QUEUE_MGR_REQUEST = 1,    /* requests to the state controller */
  DYO_QUEUE_LOCAL_REPLY = 2,    /* replies to local requesters, by msgIdn */
  DYO_QUEUE_LOCAL_HANDLER = 3,  /* accepted commands for the handler processes */
  DYO_QUEUE_HANDLER_RESULT = 4, /* executed records back to the state controller */
  DYO_QUEUE_TO_REMOTE = 5,      /* records for the partner (one reader: the peer-link sender) */
  DYO_QUEUE_FROM_REMOTE = 6,    /* partner replies */
  DYO_QUEUE_HEARTBEAT = 7,      /* partner network heartbeats */
};
#define DYO_QUEUE_FIRST DYO_QUEUE_MGR_REQUEST
#define DYO_QUEUE_LAST DYO_QUEUE_HEARTBEAT

/* The record is the System V message itself: `msgIdn` is the message type.
 * Always zero-filled before it is built. */
typedef struct DYO_MSG {
  int64_t msgIdn;           /* thread id (low 20 bits) | time code << 20; > 0 */
  int32_t isRequest;        /* 1 request to execute, 0 reply */
  int32_t result;           /* 1 success, 0 failure (set by the handler) */
  int32_t waitResponse;     /* 1 the sender waits for a reply */
  int32_t sendToRemote;     /* 1 the command must also run on the partner */
  uint32_t dataSize;        /* valid bytes in data, 0 to DYO_MSG_DATA_SIZE */
  char sn[DYO_MSG_SN_SIZE]; /* creator's serial, NUL-terminated */
  char data[DYO_MSG_DATA_SIZE];
  uint32_t commandType;
  char processName[DYO_MSG_PROCESS_NAME_SIZE]; /* sender's name, NUL-terminated */
  uint8_t reserved[4];                         /* zero */
  int64_t sendTime;                            /* time(NULL) at creation; kept by the reply */
} DYO_MSG;

static_assert(sizeof(DYO_MSG) == 32544, "DYO_MSG size");
static_assert(offsetof(DYO_MSG, msgIdn) == 0, "DYO_MSG.msgIdn");
static_assert(offsetof(DYO_MSG, isRequest) == 8, "DYO_MSG.isRequest");
static_assert(offsetof(DYO_MSG, result) == 12, "DYO_MSG.result");
static_assert(offsetof(DYO_MSG, waitResponse) == 16, "DYO_MSG.waitResponse");
static_assert(offsetof(DYO_MSG, sendToRemote) == 20, "DYO_MSG.sendToRemote");
static_assert(offsetof(DYO_MSG, dataSize) == 24, "DYO_MSG.dataSize");
static_assert(offsetof(DYO_MSG, sn) == 28, "DYO_MSG.sn");
static_assert(offsetof(DYO_MSG, data) == 64, "DYO_MSG.data");
static_assert(offsetof(DYO_MSG, commandType) == 32464, "DYO_MSG.commandType");
static_assert(offsetof(DYO_MSG, processName) == 32468, "DYO_MSG.processName");
static_assert(offsetof(DYO_MSG, reserved) == 32532, "DYO_MSG.reserved");
static_assert(offsetof(DYO_MSG, sendTime) == 32536, "DYO_MSG.sendTime");
static_assert(sizeof(DYO_MSG) - sizeof(int64_t) == DYO_MSG_TEXT_SIZE, "DYO_MSG text size");

#ifdef __cplusplus
}
#endif

#endif
