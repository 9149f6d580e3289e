/* The system-wide boot-partition lock: one System V semaphore shared by every
 * writer of the boot device, plus the kernel's use count of the boot device.
 * Also the mount entry points of the boot partition that the node library
 * imports. C ABI below, C++ in namespace dyo::bootpart. */
#ifndef DYO_UPDATER_BOOTPART_BOOT_LOCK_H
#define DYO_UPDATER_BOOTPART_BOOT_LOCK_H

#ifdef __cplusplus
extern "C" {
#endif

/* Takes the lock and mounts the boot partition ("/dev/kivoboot2") at
 * "/tmp/bootmnt". 0 on success, -1 on failure (the lock is then not held). */
int KIVOBootLockPartition(void);
/* Unmounts "/tmp/bootmnt" and releases the lock when this process holds it.
 * Always 0. */
int KIVOBootUnlockPartition(void);

#ifdef __cplusplus
}

#include <sys/types.h>

namespace dyo::bootpart {

inline constexpr key_t kBootSemKey = 0x09335808;
inline constexpr char kInstallFlagPath[] = "/proc/sys/kernel/kivo_install_flag";

// Gets (creating when needed, mode 0600, value 1) the lock's semaphore set.
// -1 when it is not available.
int BootSemGet();

// Takes the lock: waits for the semaphore (undone if the process dies), then
// raises the kernel use count. A process that already holds the lock gets
// true at once without taking it twice. False on failure.
bool TakeBootLock();

// Releases the lock when this process holds it: lowers the kernel use count
// and signals the semaphore. Without a hold it does nothing (so a failed
// mount followed by an unmount never raises the semaphore above 1).
bool ReleaseBootLock();

// Whether this process holds the lock.
bool HoldsBootLock();

}  // namespace dyo::bootpart
#endif

#endif
