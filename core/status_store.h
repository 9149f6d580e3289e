/* Access to the cluster status store /tmp/dyo/ha.status: read, write and
 * remove keys by node type and key id, and the change flag that tells the
 * synchronisation monitor to forward the node's status. Writers serialise on
 * the status lock (DYO_LOCK_HA_STATUS); readers take no lock, every write is
 * an atomic file replacement. C ABI. */
#ifndef DYO_CORE_STATUS_STORE_H
#define DYO_CORE_STATUS_STORE_H

#include "core/dyo_types.h"
#include "core/status_keys.h"
#include "core/status_queries.h"
#include "core/status_sync.h"

#ifdef __cplusplus
extern "C" {
#endif

/* First occurrence of the key into `buf`: 1 when present (even empty), 0
 * when absent (buffer untouched), -1 on error (no buffer, zero size, refused
 * key, unreadable file, value longer than size - 1). No lock. */
int DYOGetHAStatus(int nodeType, int keyId, char* buf, int size);
/* Writes the key under the status lock, then raises the change flag. 0 or -1
 * (also for a value holding CR or LF). */
int DYOSetHAStatus(int nodeType, int keyId, const char* value);
/* Removes every line of the key under the status lock. 0 when done or when
 * absent; -1 when the lock, the key or the rewrite fails (also a missing
 * file). No change flag. */
int DYORemoveHAStatus(int nodeType, int keyId);
/* Under the status lock, reads as DYOGetHAStatus and then removes the key.
 * 1 present, 0 absent, -1 on error. No change flag. */
int DYOGetAndRemoveHAStatus(int nodeType, int keyId, char* buf, int size);

/* The change flag /tmp/dyo/.dyo.status.changed. */
int DYOSetHAStatusChangeFlag(void);
int DYOIsStatusChanged(void);
int DYOCleanStatusChangeFlag(void);

#ifdef __cplusplus
}
#endif

#endif
