/* The recover archive: this node's boot images and installed update, built
 * for the partner, served to it once, and written onto this node's boot
 * device when the partner served it. C ABI of the node library. */
#ifndef DYO_NODE_RECOVER_ARCHIVE_H
#define DYO_NODE_RECOVER_ARCHIVE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Builds "/tmp/dyo/dyo_recover.tgz" under the boot-partition lock. 0 or -1. */
int DYOPrepareRecoverFile(void);
/* Builds a private copy of the archive and serves it once to the partner in
 * a detached child. 0 when the child was started (listening). */
int SendRecoverFileToRemoteNoWait(void);
/* Rewrites this node's boot device from "/tmp/dyo/dyo_recover.tgz", which is
 * removed in every case. 0 or -1 (the boot partition then is as before). */
int DYOOverrideSATADOM(void);

#ifdef __cplusplus
}

#include <cstdint>
#include <optional>
#include <string>

#include "core/lock_file.h"

namespace dyo::recover {

inline constexpr char kRecoverArchive[] = "/tmp/dyo/dyo_recover.tgz";
inline constexpr char kKernelArchiveName[] = "dyo_recover_kernel.tgz";
inline constexpr char kPatchDir[] = "/.kivo/patch";
// The boot-partition files the kernel archive carries, in order.
inline constexpr const char* kKernelFiles[] = {"checksum.kivo", "grub_cksum.kivo", "rd.gz", "zImage"};
// Bounds of what a received archive may hold.
inline constexpr uint64_t kMaxMemberSize = 1ULL << 30;
inline constexpr size_t kMaxPatchMembers = 256;

// One recovery, override or archive build at a time on this node: the
// holder of the recover lock. nullopt (logged) when another holds it.
std::optional<HeldLock> TakeRecoverLock();

// Builds the archive into `out` (a real path) through a private name and a
// rename, so a reader of an older archive at `out` is never cut short. The
// caller holds the recover lock. True on success.
bool BuildRecoverArchive(const std::string& out);

// Rewrites this node's boot device from the recover archive at `archive` (a
// real path; left in place). The caller holds the recover lock. True when the
// new images are written and verified; on false the boot device is as before.
bool OverrideBootDevice(const std::string& archive);

}  // namespace dyo::recover
#endif

#endif
