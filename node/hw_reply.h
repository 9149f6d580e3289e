/* The answer of a command that acts on this node's board and on the
 * partner's (TurnOffBeep, SetRemoteFanSpeed) for its requester: whether the
 * partner was asked and did it, and why not. A partner that fails, or has
 * nothing to do, puts the same record with its reason into the record it
 * sends back. C ABI. */
#ifndef DYO_NODE_HW_REPLY_H
#define DYO_NODE_HW_REPLY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define DYO_HW_PARTNER_DONE 1      /* the partner did it too */
#define DYO_HW_PARTNER_NOT_ASKED 2 /* the partner could not be asked; this node did it */
#define DYO_HW_PARTNER_FAILED 3    /* the partner was asked and failed; this node did it */
#define DYO_HW_LOCAL_FAILED 4      /* this node failed; the partner was not asked */

typedef struct DYO_HW_REPLY {
  int32_t partner;  /* DYO_HW_* */
  char reason[252]; /* NUL-terminated; empty for DYO_HW_PARTNER_DONE */
} DYO_HW_REPLY;

#ifdef __cplusplus
}
static_assert(sizeof(DYO_HW_REPLY) == 256, "DYO_HW_REPLY size");
static_assert(offsetof(DYO_HW_REPLY, partner) == 0, "partner");
static_assert(offsetof(DYO_HW_REPLY, reason) == 4, "reason");

#include <optional>
#include <string>

#include "messaging/dyo_msg.h"

namespace dyo::hw {

// Puts the answer into the record's data (the reason cut to fit).
void PutReply(DYO_MSG* msg, int32_t partner, const std::string& reason);

// The answer in `size` bytes of `data`: exactly one record with a known
// value; its reason is cut at its first NUL within its field and loses the
// characters a received text may not keep.
std::optional<DYO_HW_REPLY> ReadReply(const void* data, size_t size);

// The return pass: 0 when the partner did it (no data) or had nothing to do
// (DYO_HW_PARTNER_NOT_ASKED with its reason); otherwise -1 with
// DYO_HW_PARTNER_FAILED and the partner's reason, or "could not be reached"
// for a record without one (failed back by the peer link).
int ReturnOutcome(DYO_MSG* msg);

}  // namespace dyo::hw
#endif

#endif
