/* Core queries the manager calls whose core-library versions are not in this
 * tree yet. Delete this header and core_pending.cc when core/core_queries.h
 * provides them; the declarations are the same. */
#ifndef DYO_DAEMON_LIB_CORE_PENDING_H
#define DYO_DAEMON_LIB_CORE_PENDING_H

#ifdef __cplusplus
extern "C" {
#endif

int DYOCheckHealthyStatus(int* out);
int DYOConsoleOutput(const char* text);
int DYOGetRemoteSerialNumber(char* buf, int size);

#ifdef __cplusplus
}
#endif

#endif
