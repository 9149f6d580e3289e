/* The dispatcher of manager commands: the loop that the manager's ten handler
 * processes run. C ABI of the node library. */
#ifndef DYO_NODE_MGR_HANDLER_H
#define DYO_NODE_MGR_HANDLER_H

#include "messaging/dyo_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Takes records from `queue` (DYO_QUEUE_LOCAL_HANDLER or
 * DYO_QUEUE_FROM_REMOTE) one at a time, runs each command's handler and its
 * common step. Returns -1 when it cannot start; otherwise never returns. */
int DYOMgrHandler(int queue);

/* 1 if a SAS end device of the node reports the protocol "sata", 0 if none,
 * -1 when no end device is listed or one cannot be read. */
int DYOHasSATADisk(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
/* Runs one record through its handler and the common step: forwards it to
 * the partner, posts it as a result on DYO_QUEUE_HANDLER_RESULT, or drops it.
 * Returns the handler's result. */
int DYOMgrDispatch(DYO_MSG* msg);
#endif

#endif
