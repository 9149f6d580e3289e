/* The LAN check between the nodes. C ABI of the node library. */
#ifndef DYO_NODE_LAN_CHECK_H
#define DYO_NODE_LAN_CHECK_H

#ifdef __cplusplus
extern "C" {
#endif

void DYOSrvToResRemoteLanChk(void);
/* -1 error, 0 no answer, 1 a partner answered, 3 not the partner. */
int DYOChkRemoteByLan(int bootStage, void* outInfo, void* outToken);

#ifdef __cplusplus
}
#endif

#endif
