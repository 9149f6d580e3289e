/* Partition 3 of the boot flash: the kernel's install flag raised around its
 * mount command, and its mount and unmount at a directory the caller names.
 * C ABI of the node library. */
#ifndef DYO_NODE_KIVOBOOT3_H
#define DYO_NODE_KIVOBOOT3_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes "1" (on non-zero: raise) or "0" (lower) into the install flag.
 * 0 or -1. */
int SetKivoBootLock(int on);
/* Creates `dir` and mounts the partition there with the install flag raised
 * around the mount command; every way out lowers the flag. 0 or -1. */
int DYOMountKivoboot3(const char* dir);
/* Unmounts `dir`. 0 or -1. */
int DYOUmountKivoboot3(const char* dir);

#ifdef __cplusplus
}
#endif

#endif
