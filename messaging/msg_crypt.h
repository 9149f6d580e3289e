/* Sealing and opening of records for the peer link (node library, C ABI).
 * Frames are DYO_FRAME_SIZE bytes; the keys come from the link key file. */
#ifndef DYO_MESSAGING_MSG_CRYPT_H
#define DYO_MESSAGING_MSG_CRYPT_H

#include "messaging/dyo_msg.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DYO_FRAME_SIZE 32784

/* 0 with `frame` filled; -1 bad argument or no memory; -2 no usable keys or a
 * cipher failure. */
int DYOEncryptMsgNet(const DYO_MSG* record, unsigned char* frame);

/* 0 with `record` filled; -1 bad argument or no memory; -2 no usable keys or
 * a cipher failure; -3 the frame's authentication failed (damaged, or not
 * sealed with this cluster's keys). `record` is written only on success. */
int DYODecryptMsgNet(const unsigned char* frame, DYO_MSG* record);

/* Offset of a frame start in the DYO_FRAME_SIZE-byte `buf`: 0 at once, n > 0
 * when one starts or may start n bytes in, -1 when none can (also for NULL). */
int DYOCheckEncryptMsgPrefix(const unsigned char* buf);

#ifdef __cplusplus
}
#endif

#endif
