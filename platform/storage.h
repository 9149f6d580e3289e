// The storage seam: the shared SAS disks as this board sees them, their SCSI
// persistent reservations and the kernel's re-read of their partition tables.
// On the appliance these are the maker's storage and reservation libraries;
// this implementation drives the simulated chassis named by DYO_CHASSIS_DIR
// for the board DYO_BOARD_LOCATION. Every call fails when those settings are
// missing or the chassis cannot be read, like the libraries fail without
// their devices. C ABI, names and results as the libraries give them.
#ifndef DYO_PLATFORM_STORAGE_H
#define DYO_PLATFORM_STORAGE_H

#ifdef __cplusplus
extern "C" {
#endif

/* Disk type of the shared SAS disks. */
#define DYO_DISK_TYPE_SAS 2
#define DYO_DISK_NAME_SIZE 32

typedef struct DYO_DISK_FILTER {
  int type; /* the single disk type to list */
} DYO_DISK_FILTER;

typedef struct DYO_DISK_INFO {
  char name[DYO_DISK_NAME_SIZE]; /* kernel name without "/dev/", NUL-terminated */
  struct DYO_DISK_INFO* next;
} DYO_DISK_INFO;

/* Lists the disks of the filter's type this board sees, in the chassis'
 * order. The count (0: none, *list NULL) or -1 on failure. */
int DiskInfoEnum(const DYO_DISK_FILTER* filter, DYO_DISK_INFO** list);
void DiskInfoEnumFree(DYO_DISK_INFO* list);

/* The disk library's place of the disk at `path` ("/dev/<name>", or one of
 * its partitions, "/dev/<name>p3"): the id of
 * its enclosure (the enclosure's number in this board's chain, 1 for the
 * first) and its slot (1 for the first). 0, or -1 when this board does not
 * see the disk or the chassis cannot be read. */
int DiskEncSlotGet(const char* path, int* encId, int* slot);

/* SCSI-3 persistent reservations on the disk at `path` ("/dev/<name>"); the
 * key is 8 bytes. Registrations and the reservation belong to this board's
 * initiator. Each returns 0, or a negative value on failure:
 * - PRReset clears this board's registration (a reservation it holds goes
 *   with it);
 * - PRRegister registers this board with `key`;
 * - PRReserve reserves the disk for this board: refused when this board is
 *   not registered or another board holds the reservation;
 * - PRPreempt takes the reservation over: refused when this board is not
 *   registered; removes the registrations of the other boards registered
 *   with `victimKey` (so they can no longer assemble or write the disk). */
int PRReset(const char* path);
int PRRegister(const char* path, const unsigned char* key);
int PRReserve(const char* path, const unsigned char* key);
int PRPreempt(const char* path, const unsigned char* key, const unsigned char* victimKey);

/* Opens the block device `path` read-only and asks the kernel to re-read its
 * partition table. 0; -1 with errno set and *failedStep "open" or "ioctl". */
int DYOPlatformRereadPartitionTable(const char* path, const char** failedStep);

/* The system's power-off sequence of kind `kind`. 0 when it was started,
 * negative on failure. */
int KIVOPowerOffSystemInit(int kind, int flags);

#ifdef __cplusplus
}
#endif

#endif
