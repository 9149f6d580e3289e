/* Disk reservation: a SCSI persistent reservation on every shared disk and a
 * re-read of its partition table, one child process per disk. C ABI of the
 * node library. */
#ifndef DYO_NODE_DISK_RESERVE_H
#define DYO_NODE_DISK_RESERVE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Reserves one disk (name with or without "/dev"), preempting the partner
 * when it holds the reservation. 0, or -1. */
int DYOReserveDisk(const char* name);
/* Number of disks handled (at least 1), 0 when none was found, -1 on failure. */
int DYOScsiReserveAllDisk(void);
int DYORereadAllDisk(void);
/* reserve 1: reserve and re-read; 0: re-read only. Results as above. */
int DYORereadAllDiskImp(int reserve);
/* Runs inside a child: re-reads one disk's partition table. */
int DYORereadDiskPartition(const char* name);

#ifdef __cplusplus
}
#endif

#endif
