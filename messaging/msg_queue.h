/* The node's local message queues: send, receive (blocking or with a time
 * limit), the "is this record ours" test and the removal of all queues.
 * Every operation opens its queue afresh from the key file. C ABI.
 *
 * Received records are values from another process. Both receive functions
 * therefore, before returning a record: NUL-terminate `sn` and `processName`
 * within their fields, zero the bytes a short record did not carry, and
 * refuse (drop, log and return -1) a record whose `dataSize` is above
 * DYO_MSG_DATA_SIZE. Every reader that goes through them may trust those
 * three fields. */
#ifndef DYO_MESSAGING_MSG_QUEUE_H
#define DYO_MESSAGING_MSG_QUEUE_H

#include "messaging/dyo_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Puts `msg` on queue `queue` without blocking. 0, or -1 (bad argument, no
 * key file, queue not opened, queue full or other send error). */
int DYOSendMsgToQueue(int queue, const DYO_MSG* msg);

/* Waits for the first record of type `msgType` (0: any) on `queue`. The
 * received size (DYO_MSG_TEXT_SIZE for a whole record), or -1. */
int DYOReceiveMsgFromQueue(int queue, DYO_MSG* msg, long msgType);

/* Looks for a record `seconds` + 1 times, one poll interval apart. The
 * received size, -2 when nothing came in time, -1 on error. */
int DYOReceiveMsgFromQueueWithTimeLimit(int queue, DYO_MSG* msg, long msgType, unsigned int seconds);

/* `msgText` is the record address plus 8 (the message text). 1 when the
 * record's `sn` equals this node's serial exactly, else 0 (also when the
 * local serial is unreadable or empty). */
int DYOIsMsgFromLocal(const void* msgText);

/* Removes queues 1 to 7 (a missing one is created and removed). 0, or -1 at
 * the first failure. */
int DYORemoveAllDYOMsgQueues(void);

#ifdef __cplusplus
}
#endif

#endif
