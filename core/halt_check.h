/* The halt-check record (the data of command HaltCheck, 60) and the core
 * library's request that fills it: which running tasks of this node and of
 * its partner block a power-off. C ABI. */
#ifndef DYO_CORE_HALT_CHECK_H
#define DYO_CORE_HALT_CHECK_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DYO_HALT_TEXT_SIZE 1024

/* Flags of the record: fill the asking node's block, the partner's block. */
enum {
  DYO_HALT_ORIGIN = 0x1,
  DYO_HALT_PARTNER = 0x2,
};

/* A block's `has` is 1 when tasks that forbid a power-off are running; its
 * text lists the running tasks, joined with ",". */
typedef struct DYO_HALT_CHECK {
  int32_t flags;
  int32_t originHas;
  char originText[DYO_HALT_TEXT_SIZE];
  int32_t partnerHas;
  char partnerText[DYO_HALT_TEXT_SIZE];
} DYO_HALT_CHECK;

static_assert(sizeof(DYO_HALT_CHECK) == 2060, "DYO_HALT_CHECK size");
static_assert(offsetof(DYO_HALT_CHECK, flags) == 0, "DYO_HALT_CHECK.flags");
static_assert(offsetof(DYO_HALT_CHECK, originHas) == 4, "DYO_HALT_CHECK.originHas");
static_assert(offsetof(DYO_HALT_CHECK, originText) == 8, "DYO_HALT_CHECK.originText");
static_assert(offsetof(DYO_HALT_CHECK, partnerHas) == 1032, "DYO_HALT_CHECK.partnerHas");
static_assert(offsetof(DYO_HALT_CHECK, partnerText) == 1036, "DYO_HALT_CHECK.partnerText");

/* Sends HaltCheck with `flags` (DYO_HALT_ORIGIN and/or DYO_HALT_PARTNER) to
 * this node's manager, waits for the answer and copies it into `record`
 * (the texts NUL-terminated). `wait` must be 1: the record is only filled
 * from the answer. 0 on success, -1 bad arguments, -2 the manager refused or
 * did not answer, -3 the answer is not a halt-check record. */
int KIVODYOCheckHaltOpt(int flags, DYO_HALT_CHECK* record, int wait);

#ifdef __cplusplus
}
#endif

#endif
