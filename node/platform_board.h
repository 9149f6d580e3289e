/* Calls into the appliance's board services that the manager needs: the
 * hardware monitor daemon's readiness and the user-interface loader. Each is
 * a stand-in that reports the call as not available until the board service
 * is wired in; none reports a success that did not happen. */
#ifndef DYO_NODE_PLATFORM_BOARD_H
#define DYO_NODE_PLATFORM_BOARD_H

#ifdef __cplusplus
extern "C" {
#endif

/* Non-zero when the hardware monitor daemon is ready. */
int KIVOIsTormdReady(void);

/* Loads the user-interface information named by `what`; negative on failure. */
int DYOUILoadUI(int what);

#ifdef __cplusplus
}
#endif

#endif
