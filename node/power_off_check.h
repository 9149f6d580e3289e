/* Which running tasks block a power-off of this node, as texts of the user
 * interface. C ABI of the node library. */
#ifndef DYO_NODE_POWER_OFF_CHECK_H
#define DYO_NODE_POWER_OFF_CHECK_H

#include <assert.h>
#include <stddef.h>
#include <stdint.h>

#include "core/halt_check.h"
#include "core/kv_file.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The answer of the power-off check; one block of the halt-check record. */
typedef struct DYO_POWEROFF_CHECK {
  int32_t kind; /* 1 blocking tasks run; 0 only tasks of the second class run; else untouched */
  char text[DYO_HALT_TEXT_SIZE]; /* the tasks' texts joined with "," */
} DYO_POWEROFF_CHECK;

static_assert(sizeof(DYO_POWEROFF_CHECK) == 1028, "DYO_POWEROFF_CHECK size");
static_assert(offsetof(DYO_POWEROFF_CHECK, kind) == 0, "DYO_POWEROFF_CHECK.kind");
static_assert(offsetof(DYO_POWEROFF_CHECK, text) == 4, "DYO_POWEROFF_CHECK.text");
/* The blocks of the halt-check record have this layout. */
static_assert(offsetof(DYO_HALT_CHECK, originText) - offsetof(DYO_HALT_CHECK, originHas) == 4,
              "origin block");
static_assert(offsetof(DYO_HALT_CHECK, partnerText) - offsetof(DYO_HALT_CHECK, partnerHas) == 4,
              "partner block");

/* Fills `result` with the running tasks of class 1 (kind 1) or, when none
 * runs, of class 2 (kind 0). 0 or -1. */
int DYOGetPowerOffSystemCheck(DYO_POWEROFF_CHECK* result);

/* Joins the texts of the JSON task descriptions in `tasks` ("task_i18n", else
 * "task", else a fallback text) with "," into the 1024-byte `out`. 0 or -1. */
int DYOFeasibilityCheck2Str(const KLIBC_SZLIST* tasks, char* out);

#ifdef __cplusplus
}
#endif

#endif
