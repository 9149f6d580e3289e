/* The hardware monitor daemon's calls: notices (silence the buzzer), its
 * connector (a message such as "the buzzer setting changed") and the fan
 * mode of a dual-controller board. This implementation drives the board's
 * daemon state of the simulated chassis (platform/hwmon_state.h) named by
 * DYO_CHASSIS_DIR and DYO_BOARD_LOCATION; every call fails while the daemon
 * is stopped or without a chassis, as the real calls fail when the daemon
 * does not answer. C ABI. */
#ifndef DYO_PLATFORM_TORMD_H
#define DYO_PLATFORM_TORMD_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Notice codes of KLIBTormdNotify. */
#define KIVO_TORMD_NOTIFY_BUZZER_OFF 42

/* Sends notice `code` to the daemon. 0, or -1 when the daemon is not
 * running or the code is not one it knows. */
int KLIBTormdNotify(int code);

/* A message of the daemon's connector. Only the leading fields are the
 * caller's: the message type, a zero byte, the length of the value that
 * follows and the value (a signal code). */
#define KIVO_TORMD_MSG_SIGNAL 0x10
#define KIVO_TORMD_SIG_BEEP_OFF_CONFIG_CHANGE 0x31
typedef struct KIVO_TORMD_MSG {
  int32_t type;      /* KIVO_TORMD_MSG_SIGNAL */
  char zero;         /* 0 */
  char reserved[3];  /* 0 */
  int32_t valueSize; /* 4: the signal code below */
  int32_t signal;    /* KIVO_TORMD_SIG_* */
  char body[240];    /* unused by signals */
} KIVO_TORMD_MSG;

/* Sends `message` to the daemon; `flags` must be 0 (no answer awaited).
 * 0, or -1 when the daemon is not running or refuses the message (leading
 * fields not as above, or a signal it does not know). */
int KIVOTormdConnectorClient(const KIVO_TORMD_MSG* message, int flags);

/* Sets the board's fan mode (0 cool, 1 quiet, 2 low power). 0, or -1 when
 * the daemon is not running or the mode is out of range. */
int KIVOFanAdjustDualModeSet(int mode);

#ifdef __cplusplus
}
static_assert(sizeof(KIVO_TORMD_MSG) == 256, "KIVO_TORMD_MSG size");
static_assert(offsetof(KIVO_TORMD_MSG, type) == 0, "type");
static_assert(offsetof(KIVO_TORMD_MSG, zero) == 4, "zero");
static_assert(offsetof(KIVO_TORMD_MSG, reserved) == 5, "reserved");
static_assert(offsetof(KIVO_TORMD_MSG, valueSize) == 8, "valueSize");
static_assert(offsetof(KIVO_TORMD_MSG, signal) == 12, "signal");
static_assert(offsetof(KIVO_TORMD_MSG, body) == 16, "body");
#endif

#endif
