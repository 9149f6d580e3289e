/* The system's one logging function and its prefix macros.
 * Lines go to syslog (user facility, with pid, console fallback) or, when the
 * setting DYO_LOG_FILE names a file, are appended to that file. */
#ifndef DYO_PLATFORM_LOG_H
#define DYO_PLATFORM_LOG_H

#include <syslog.h>

#ifdef __cplusplus
extern "C" {
#endif

/* printf-style; `priority` is a syslog priority (LOG_ERR, LOG_NOTICE ...). */
void DYOSysLog(int priority, const char* format, ...) __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}
#endif

/* Cluster code: "[DYO-LEVEL] file:line(function): message". */
#define DYO_LOG_AT(prio, word, fmt, ...) \
  DYOSysLog(prio, "[DYO-%s] %s:%d(%s): " fmt, word, __FILE_NAME__, __LINE__, __func__, ##__VA_ARGS__)
#define DYO_ERR(fmt, ...) DYO_LOG_AT(LOG_ERR, "ERROR", fmt, ##__VA_ARGS__)
#define DYO_WARN(fmt, ...) DYO_LOG_AT(LOG_WARNING, "WARN", fmt, ##__VA_ARGS__)
#define DYO_NOTICE(fmt, ...) DYO_LOG_AT(LOG_NOTICE, "NOTICE", fmt, ##__VA_ARGS__)
#define DYO_INFO(fmt, ...) DYO_LOG_AT(LOG_INFO, "INFO", fmt, ##__VA_ARGS__)
#define DYO_DEBUG(fmt, ...) DYO_LOG_AT(LOG_DEBUG, "DEBUG", fmt, ##__VA_ARGS__)

/* SDK functions and the updater: "file:line message". */
#define KLIB_LOG(prio, fmt, ...) DYOSysLog(prio, "%s:%d " fmt, __FILE_NAME__, __LINE__, ##__VA_ARGS__)

#endif
