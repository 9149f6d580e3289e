/* The manager's start-up preparation and the node's runtime status (health
 * and operation in progress), as the manager and its handlers set them.
 * C ABI of the node library. */
#ifndef DYO_DAEMON_LIB_RUNTIME_STATUS_H
#define DYO_DAEMON_LIB_RUNTIME_STATUS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Prepares /tmp/dyo, /var/lib/dyo, the queue key file and the initial status
 * for the start stage ("check_stage", "junior_stage", "active_stage"). 0 or -1. */
int DYOInitializeMgr(const char* stage);

/* Replaces the health (low nibble) or the operation (high nibble) of the
 * runtime status; `value` has exactly one non-zero nibble. Drives the cluster
 * LED on the active node. 0 or -1. */
int DYOSetRuntimeStatus(int value);
/* Clears the operation, then re-evaluates the healthy status. 0 or -1. */
int DYOReloadRuntimeStatus(void);
/* Ask the partner to reload its runtime status / set it to `value`. The
 * request's result. */
int DYOReloadRemoteRuntimeStatus(void);
int DYOSetRemoteRuntimeStatus(int value);
/* 1 while the runtime operation is the upgrade, else 0. */
int DYOIsUpgrading(void);
/* Tells the manager that monitored service `text` changed. 0 or -1. */
int DYOServiceChanged(const char* text);
/* 1 when the manager was restarted after a daemon update, else 0. */
int DYOHasMgrDaemonRestarted(void);

#ifdef __cplusplus
}
#endif

#endif
