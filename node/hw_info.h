/* The hardware information file "/tmp/dyo/hw_info". C ABI of the node library. */
#ifndef DYO_NODE_HW_INFO_H
#define DYO_NODE_HW_INFO_H

#ifdef __cplusplus
extern "C" {
#endif

/* Appends the "COMMON" section with its initial values, under the inventory
 * lock. 0 or -1. */
int DYOHWInitialHWInfo(void);

/* Tells the manager that the node's disks or enclosures changed. 0 or -1. */
int DYOHWSendDiskChange(void);

#ifdef __cplusplus
}
#endif

#endif
