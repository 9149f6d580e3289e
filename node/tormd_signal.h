/* Tells this board's hardware monitor daemon that the buzzer setting
 * ("buzzeroffcfg" of the platform information file) changed, so it reads it
 * again. C ABI of the node library. */
#ifndef DYO_NODE_TORMD_SIGNAL_H
#define DYO_NODE_TORMD_SIGNAL_H

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or -1 when the daemon did not take the message. */
int DYOSendTormdSignal(void);

#ifdef __cplusplus
}
#endif

#endif
