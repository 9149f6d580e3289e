/* Partition 3 of the boot flash: the kernel's install flag held from before
 * its mount command until its unmount, its mount and unmount at a directory
 * the caller names, and (C++) one locked mount, step and unmount.
 * C ABI of the node library. */
#ifndef DYO_NODE_KIVOBOOT3_H
#define DYO_NODE_KIVOBOOT3_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes "1" (on non-zero: raise) or "0" (lower) into the install flag.
 * 0 or -1. */
int SetKivoBootLock(int on);
/* Creates `dir` and mounts the partition there. The install flag is raised
 * just before the mount command and stays raised while the partition is
 * mounted at `dir` (DYOUmountKivoboot3 lowers it); a failed mount command
 * lowers it at once, and a way out before the raise writes nothing. 0 or -1. */
int DYOMountKivoboot3(const char* dir);
/* Unmounts `dir`, then lowers the install flag once for every raise this
 * process holds for a mount at `dir`. A failed unmount keeps the flag. 0 or
 * -1. */
int DYOUmountKivoboot3(const char* dir);

#ifdef __cplusplus
}

#include <functional>
#include <string>

namespace dyo::kivoboot3 {

/* Mounts the partition at "/tmp/kivoboot3", runs `step` on the mounted
 * directory (resolved through the root) and unmounts again on every path.
 * The whole runs under an inter-process lock (a lock file under /tmp/dyo,
 * bounded wait), since the mount point is shared by every process of the
 * node. False when the lock, the mount or `step` fails; a failed unmount is
 * logged only. */
bool WithPartition(const std::function<bool(const std::string& dir)>& step);

}  // namespace dyo::kivoboot3
#endif

#endif
