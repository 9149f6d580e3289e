/* The cluster's events: each is written to the cluster event log and the
 * system log and sent as a notification with its mail tag. C ABI of the node
 * library. */
#ifndef DYO_NODE_EVENT_LOG_H
#define DYO_NODE_EVENT_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* The event identifiers. Each reads as the event's decimal number written in
 * hexadecimal digits, so none lies between ...09 and ...10 or ...19 and ...20. */
enum {
  DYO_EVENT_TAKEOVER = 0x13450001,
  DYO_EVENT_SWITCHOVER = 0x13450002,
  DYO_EVENT_SWITCHOVER_FAIL = 0x13450003,
  DYO_EVENT_WELCOME = 0x13450004,
  DYO_EVENT_SHUTDOWN = 0x13450005,
  DYO_EVENT_SHUTDOWN_FAIL = 0x13450006,
  DYO_EVENT_SHUTDOWN_ACTIVE = 0x13450007,
  DYO_EVENT_SHUTDOWN_ACTIVE_FAIL = 0x13450008,
  DYO_EVENT_SHUTDOWN_PASSIVE = 0x13450009,
  DYO_EVENT_SHUTDOWN_PASSIVE_FAIL = 0x13450010,
  DYO_EVENT_SHUTDOWN_REMOTE = 0x13450011,
  DYO_EVENT_SHUTDOWN_REMOTE_FAIL = 0x13450012,
  DYO_EVENT_REBOOT_ACTIVE = 0x13450013,
  DYO_EVENT_REBOOT_ACTIVE_FAIL = 0x13450014,
  DYO_EVENT_REBOOT_PASSIVE = 0x13450015,
  DYO_EVENT_REBOOT_PASSIVE_FAIL = 0x13450016,
  DYO_EVENT_REBOOT_REMOTE = 0x13450017,
  DYO_EVENT_REBOOT_REMOTE_FAIL = 0x13450018,
  DYO_EVENT_RECOVER_REMOTE = 0x13450019,
  DYO_EVENT_RECOVER_REMOTE_FAIL = 0x13450020,
  DYO_EVENT_UPGRADE_FAIL = 0x13450021,
  DYO_EVENT_UPGRADE_PASSIVE_FAIL = 0x13450022
};

/* One entry of the event table: the event's mail tag and its identifier. */
typedef struct {
  const char* mailTag;
  unsigned int eventId;
} DYO_LOG_EVENT_MAILTAG;

#define DYO_LOG_EVENT_COUNT 22

/* The event table, in the order of the identifiers. */
extern const DYO_LOG_EVENT_MAILTAG gDYOLogEventMailtagMapping[DYO_LOG_EVENT_COUNT];

/* The mail tag of `eventId` from the event table; NULL when it has none. */
const char* DYOEventMailTag(unsigned long eventId);

/* Writes event `eventId` at `level` (1 or 3) with its text parameters (null
 * when not needed; text2 is the reason of a switchover) to the cluster event
 * log and the system log, then sends its notification. All three steps run;
 * 0 when all three succeeded, else -1. */
int DYOKivoLogSet(unsigned level, unsigned long eventId, const char* text1, const char* text2,
                  const char* text3, const char* text4);

/* Sends the notification of `eventId` under its mail tag, with both nodes'
 * serials and, for a takeover or switchover, the reason. 0 or -1. */
int DYOSendNotification(unsigned long eventId, const char* text1, const char* reason, const char* text3,
                        const char* text4);

/* The event for a node of role `role`: forActive for an active node (1),
 * forPassive for a passive node (2), forOther for any other role. */
unsigned long DYOGetEventIDByRoleStatus(int role, unsigned long forActive, unsigned long forPassive,
                                        unsigned long forOther);

#ifdef __cplusplus
}
#endif

#endif
