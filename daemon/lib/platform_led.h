/* The cluster LED of the board. */
#ifndef DYO_DAEMON_LIB_PLATFORM_LED_H
#define DYO_DAEMON_LIB_PLATFORM_LED_H

#ifdef __cplusplus
extern "C" {
#endif

enum { DYO_LED_OFF = 0, DYO_LED_GREEN = 1, DYO_LED_ORANGE = 2 };

/* Sets the LED; 0, or negative when the board refuses or cannot be reached. */
int KIVOLedDYOLedSet(int state);

#ifdef __cplusplus
}
#endif

#endif
