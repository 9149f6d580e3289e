/* The platform's notification service: each notification is spooled as one
 * JSON file for the desktop and mail senders,
 *   {"time": <epoch seconds>, "mail_tag": "...", "params": {"key": "value", ...}}
 * written under a temporary name and renamed to "<epoch-ns>-<pid>-<n>.json",
 * so a reader never sees a partial record. C ABI. */
#ifndef DYO_PLATFORM_NOTIFY_H
#define DYO_PLATFORM_NOTIFY_H

#include "platform/sz_hash.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The spool directory (below DYO_ROOT). */
#define KIVO_NOTIFY_SPOOL_DIR "/var/spool/kivo_notify"

/* Spools the notification `mailTag` with every entry of `hash` as its
 * parameters, creating the spool directory when missing. 0, or -1 (leaving no
 * file behind) when an argument is null, the spool is not a writable
 * directory or a write fails. */
int KIVOSysNotifySendNotifiction(const char* mailTag, const KLIBC_SZ_HASH* hash);

/* The same with optional parameters (`hash` may be null: none) and the
 * sender's delivery options, which the spool does not record. */
int KIVOSysNotifySendNotifictionEx(const char* mailTag, const KLIBC_SZ_HASH* hash, int options);

#ifdef __cplusplus
}
#endif

#endif
