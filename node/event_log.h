/* The event log of the administrator. C ABI of the node library. */
#ifndef DYO_NODE_EVENT_LOG_H
#define DYO_NODE_EVENT_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes event `eventId` at `level` with its text argument. 0 or -1. */
int DYOKivoLogSet(int level, unsigned int eventId, const char* arg);

#ifdef __cplusplus
}
#endif

#endif
