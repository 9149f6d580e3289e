/* Role transitions: becoming active (reserve the disks, inspect md0, ask the
 * boot scripts for the restart as active), going junior, demoting, the md0
 * and md1 operations, the move markers and the check-stage web page. C ABI of
 * the node library. */
#ifndef DYO_NODE_ROLE_TRANSITION_H
#define DYO_NODE_ROLE_TRANSITION_H

#ifdef __cplusplus
extern "C" {
#endif

/* Does not return when the promotion is served (the node restarts as
 * active); 1 this node may not become active; -1 failure. */
int DYOBecomeActive(int wakePartner, int markTakeOver);
/* Return only when the restart did not happen in time, or on failure: -1. */
int DYOPromote(void);
int DYODemote(void);
int DYOBootToJuniorMode(void);
int DYOGoToJunior(void);

int StartMD(const char* device, const char* uuid);
int StopMD(const char* device);
int TryToMountMD0(void);
int TryToUmountMD0(void);
int DYOTryToStartMD(void);
int DYOMountMDAndSetHAConf(int nodeType, int confKeyId, const char* value);

/* Writes key "promote_host_sn" = the local serial into `dir`/`name`. 0 or -1. */
int DYOSetFailOverInfo(const char* dir, const char* name);
/* Deletes the marker `dir`/`name`. 0, or -1 for a null directory. */
int DYOCleanFailOverInfo(const char* dir, const char* name);

/* 1 already enabled; else 0 or -1 (the request to the web task). */
int DYOEnableCheckStageUI(void);
/* 0 nothing to do; 1 disabled; -1 failure. */
int DYODisableCheckStageUIAndWait(void);
/* What the passive page shows: "PassiveUITitle" and "PassiveUIDescription"
 * in "/tmp/dyo/passive_ui.msg". Each failed write is logged; 0 or -1. */
int DYOSetPassiveUIMessage(const char* title, const char* description);

#ifdef __cplusplus
}
#endif

#endif
