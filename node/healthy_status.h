/* The healthy-status evaluation of the node library: this node's part of the
 * word, and the storing of a finished word with its events and health class.
 * The evaluation is asked for through DYOCheckHealthyStatus (core library),
 * which sends command 63. C ABI. */
#ifndef DYO_NODE_HEALTHY_STATUS_H
#define DYO_NODE_HEALTHY_STATUS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The side of an evaluation: the node that asks, or the one that answers. */
enum { DYO_HEALTHY_SIDE_ASKING = 2, DYO_HEALTHY_SIDE_ANSWERING = 4 };

/* Adds this node's bits to *word and *readFailed (NULL: a fresh zero word)
 * and stores the read-failed word. 0, or -1 on a NULL word or when the
 * read-failed word cannot be stored. */
int GetHealthyStatusLocal(unsigned* word, unsigned* readFailed, int side);

/* Stores `word` as the healthy status (when its text changed), sends the
 * state controller the events the word calls for, without waiting, and sets
 * the health nibble of the runtime status to the word's class. 0, or -1 when
 * the word or the class could not be stored. */
int DYOValidateRuntimeStatus(uint32_t word);

#ifdef __cplusplus
}
#endif

#endif
