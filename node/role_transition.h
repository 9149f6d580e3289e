/* Role-transition helpers the manager calls at start and on the partner's
 * boot done: the check-stage web page and the move markers. C ABI of the
 * node library. */
#ifndef DYO_NODE_ROLE_TRANSITION_H
#define DYO_NODE_ROLE_TRANSITION_H

#ifdef __cplusplus
extern "C" {
#endif

/* 1 already enabled; else 0 or -1 (the request to the web task). */
int DYOEnableCheckStageUI(void);
/* 0 nothing to do; 1 disabled; -1 failure. */
int DYODisableCheckStageUIAndWait(void);
/* Deletes the marker `dir`/`name`. 0, or -1 for a null directory. */
int DYOCleanFailOverInfo(const char* dir, const char* name);

#ifdef __cplusplus
}
#endif

#endif
