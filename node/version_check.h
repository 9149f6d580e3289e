/* The daemon version check between the nodes and the daemon transfer. C ABI
 * of the node library. */
#ifndef DYO_NODE_VERSION_CHECK_H
#define DYO_NODE_VERSION_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Servers; return only when their socket fails. */
void DYOSrvToResRemoteDaemonVersionChk(void);
void DYOSrvToResRemoteDaemonVersionChk_v1(void);
/* The daemon file server; -1 when its socket cannot be set up. */
int DYOBootSrvToSendDaemonToRemote(void);
/* Protocol-0 client: 1 no partner answered, 0 sending failed, -1 error or
 * failed update, otherwise the result of DYOChkRemoteDaemonVersion_v1. */
int DYOChkRemoteDaemonVersion(void);
/* 2 versions agree (or were aligned), 1 no answer, 0 sending failed, -1. */
int DYOChkRemoteDaemonVersion_v1(void);
/* Fetch the partner's daemon and have the launcher restart the manager with
 * it. Always -1 (the restart ends the process before). */
int DYOUpdateAndRestartDaemon(const char* partnerAddr, const char* version);
int DYOUpdateAndRestartDaemonNew(const char* partnerAddr, const char* version, int bootDaemonVersion);

#ifdef __cplusplus
}
#endif

#endif
