/* Selects the daemon's role by the name it was started under. */
#ifndef DYO_DAEMON_ENTRY_H
#define DYO_DAEMON_ENTRY_H

#ifdef __cplusplus
extern "C" {
#endif

#define DYO_MGR_DAEMON_NAME "kivo_dyo_mgr_daemon"
#define DYO_COMM_DAEMON_NAME "kivo_dyo_comm_to_remote_daemon"

/* Runs the manager or the peer-communication main by the last path component
 * of argv[0]; any other name logs "Unknown daemon: %s" and returns 255. */
int KIVODYODaemonEntry(int argc, char** argv);

int KIVODYOMgrDaemonMain(int argc, char** argv);
int KIVODYOCommDaemonMain(int argc, char** argv);

#ifdef __cplusplus
}
#endif

#endif
