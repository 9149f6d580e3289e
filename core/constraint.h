/* The constraint store: persistent per-node markers kept across restarts of
 * the manager in /var/lib/dyo/dyo.constraint (a key/value file whose writers
 * serialise on a lock file beside it). C ABI. */
#ifndef DYO_CORE_CONSTRAINT_H
#define DYO_CORE_CONSTRAINT_H

#ifdef __cplusplus
extern "C" {
#endif

/* Constraint ids. */
enum {
  DYO_CONSTRAINT_FAILED_SERVICES = 0, /* comma-separated failed service names */
  DYO_CONSTRAINT_SWITCHOVER = 1,      /* "yes" while a switchover demotes the node */
};

/* Node types are DYO_NODE_LOCAL and DYO_NODE_REMOTE; others are refused.
 * Get: 1 when set (value copied into `buf`), 0 when not set, negative on
 * failure (also a value longer than size - 1; `buf` is then untouched). */
int DYOGetConstraint(int nodeType, int id, char* buf, int size);
/* Stores the text value (no CR or LF); 0, negative on failure. */
int DYOSetConstraint(int nodeType, int id, const char* value);
/* Removes it: 1 when a set constraint was removed, 0 when none was set,
 * negative on failure. */
int DYOCleanConstraint(int nodeType, int id);

#ifdef __cplusplus
}
#endif

#endif
