/* The manager daemon version and the flash version of this node. C ABI of
 * the node library. */
#ifndef DYO_NODE_VERSION_READERS_H
#define DYO_NODE_VERSION_READERS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* "ha_mgr_daemon_version" of "/tmp/.dyo_mgr_daemon_version" (> 0), or -1. */
int DYOGetDaemonVersion(void);
/* The flash version text into `buf` (callers pass 64). 0 or -1. */
int DYOGetFlashVersion(char* buf, int size);
/* *out = 1 when the system build is newer than 7393, else 0. 0 or -1. */
int DYOHasNewBootDaemonInFlash(uint32_t* out);

#ifdef __cplusplus
}

#include <string>

namespace dyo::version {
// The flash version text of a build and small-fix number, formatted the way
// DYOGetFlashVersion formats this node's: "%d0%03d" for builds newer than
// 7393, else "%s0%s" of the two texts. "" when the build is not a number.
std::string FlashVersionText(const char* build, const char* smallfix);
}  // namespace dyo::version
#endif

#endif
