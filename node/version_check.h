/* The daemon version check between the nodes and the daemon transfer. C ABI
 * of the node library. */
#ifndef DYO_NODE_VERSION_CHECK_H
#define DYO_NODE_VERSION_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

void DYOSrvToResRemoteDaemonVersionChk(void);
void DYOSrvToResRemoteDaemonVersionChk_v1(void);
void DYOBootSrvToSendDaemonToRemote(void);
/* -1, 0 or 1: the check could not be done; other values end the check. */
int DYOChkRemoteDaemonVersion(void);

#ifdef __cplusplus
}
#endif

#endif
