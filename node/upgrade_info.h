/* The upgrade marker "/.dyo_upgrade": the record of the update being
 * installed on this pair. C ABI of the node library. */
#ifndef DYO_NODE_UPGRADE_INFO_H
#define DYO_NODE_UPGRADE_INFO_H

#include "core/core_queries.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Reads the marker at `path` back into `info` ("need_update_flash" absent:
 * needUpdateFlash 1). 0 or -1. */
int DYOGetUpgradeInfo(const char* path, DYO_UPGRADE_INFO* info);
/* Removes every "/.dyo_upgrade*" path. -1 when there was none. */
int DYOClearUpgradeInfo(void);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
namespace dyo::upgrade {
// The marker on this node's root.
inline constexpr char kMarker[] = "/.dyo_upgrade";
// Whether `info` can be written as a marker: serial and version
// NUL-terminated and not empty, an update type of at most 3 characters.
bool IsWellFormed(const DYO_UPGRADE_INFO& info);
// Writes the marker from `info` (replacing any older one). False, logged,
// when `info` is not well formed or a write failed.
bool WriteUpgradeInfo(const DYO_UPGRADE_INFO& info);
}  // namespace dyo::upgrade
#endif

#endif
