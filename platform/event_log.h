/* The platform's log writer: appends an event to the cluster event log or
 * the system log. One JSON object per line:
 *   {"time": <epoch seconds>, "level": N, "event": "0x13450002",
 *    "texts": ["...", null, null, null]}
 * each line appended with a single write, so writers in several processes
 * never interleave. C ABI. */
#ifndef DYO_PLATFORM_EVENT_LOG_H
#define DYO_PLATFORM_EVENT_LOG_H

#ifdef __cplusplus
extern "C" {
#endif

/* Log types of KIVOLogSet1. */
#define KIVO_LOG_TYPE_SYSTEM 1
/* System settings changed on the node (the fan mode): kept in the system log. */
#define KIVO_LOG_TYPE_SETTING 2
#define KIVO_LOG_TYPE_DYO 10

/* Where each log lives (below DYO_ROOT). */
#define KIVO_DYO_EVENT_LOG_PATH "/var/log/kivodyo/events.log"
#define KIVO_SYSTEM_EVENT_LOG_PATH "/var/log/kivo/events.log"

/* Bytes kept of each text; a longer text is cut to one byte less. */
#define KIVO_LOG_TEXT_SIZE 1024

/* Appends event `eventId` at `level` with its four texts (null for none) to
 * the log of `logType`, creating the log's directory when missing. 0, or -1
 * for an unknown log type or a write that fails or is short. */
int KIVOLogSet1(int logType, unsigned level, unsigned long eventId, const char* text1, const char* text2,
                const char* text3, const char* text4);

/* The same writer with the caller's extra tag, as records forwarded from
 * the partner carry it: the tag names the writer and is not logged. */
int KIVOLogSet1Imp(int logType, unsigned level, unsigned long eventId, const char* text1, const char* text2,
                   const char* text3, const char* text4, const char* extra);

#ifdef __cplusplus
}
#endif

#endif
