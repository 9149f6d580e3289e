/* Scheduling, I/O and out-of-memory priority of the calling process, for the
 * resident programs that must keep running when the node is under pressure. */
#ifndef DYO_CORE_PROCESS_PRIORITY_H
#define DYO_CORE_PROCESS_PRIORITY_H

#ifdef __cplusplus
extern "C" {
#endif

/* Sets the calling process's nice value, its I/O priority (the kernel's
 * class/level word, e.g. 0x2000 for real-time level 0) and its out-of-memory
 * score adjustment. Every step is tried; each failure is logged. Returns 0
 * when all three took effect, else -1. */
int DYOSetPriority(int nice, int ioPriority, int oomScore);

#ifdef __cplusplus
}
#endif

#endif
