/* Core queries of the node's hardware facts the healthy-status evaluation
 * reads: the enclosure-list judgement and the memory size each node reported
 * in the hardware information file, and the state of this node's data
 * volumes. C ABI. */
#ifndef DYO_CORE_HW_QUERIES_H
#define DYO_CORE_HW_QUERIES_H

#ifdef __cplusplus
extern "C" {
#endif

/* "EncListStatus" of the host section of `nodeType` (DYO_NODE_LOCAL or
 * DYO_NODE_REMOTE): 1 the chain is as expected, 2 to 5 how it differs, 0 when
 * it cannot be read (no file, no record of that node, a bad value, another
 * node type). */
int DYOHWGetEncListStatus(int nodeType);

/* "Memory" (MiB) of the host section of `nodeType`; -1 when it cannot be
 * read. A node that reported no memory reads as 0. */
int DYOHWGetMemory(int nodeType);

/* The state of this node's data volumes, every volume's bits joined
 * (dyo::volumes::JoinStates):
 *   0x1  a volume crashed (too many of its disks failed);
 *   0x2  a volume runs degraded, without redundancy;
 *   0x4  with 0x1: the crashed volume's disks are healthy but this board lost
 *        its path to them, so the partner may still run it;
 *   0x8  a volume's cache device failed;
 *   0x10 a volume is being rebuilt or resynchronised;
 *   0x20 with 0x8: this board lost its path to the cache device.
 * 0 with *bits set (0 when there is no data volume), or -1 when the volumes
 * cannot be read (bad parameter, storage-space service not answering). */
int DYOHWGetVolumnStatus(unsigned int* bits);

#ifdef __cplusplus
}
#endif

#endif
