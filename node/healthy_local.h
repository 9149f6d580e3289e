// This node's part of the healthy-status word: the bits it can observe for
// its role, the read-failed word of the inputs it could not read, and the
// asking node's starting word. The evaluation runs over an Inputs so that it
// can be checked case by case.
#pragma once

#include <cstdint>

#include "messaging/dyo_msg.h"
#include "node/healthy_inputs.h"
#include "node/healthy_status.h"

namespace dyo::healthy {

// Adds the bits of the node `in` describes to `word` and `read_failed`.
void Evaluate(const Inputs& in, int side, uint32_t* word, uint32_t* read_failed);

// The asking node's own word: the start for a node whose boot is or is not
// done, with this node's bits (side 2) added, and stored read-failed word.
uint32_t AskingWord(const Inputs& in);

// GetHealthyStatusLocal over `in`.
int EvaluateAndStore(const Inputs& in, uint32_t* word, uint32_t* read_failed, int side);

// The passes of command 38 (CheckHealthyStatus) over `in`: the asking node's
// word, forwarded when the partner is reachable on both channels; the
// partner's bits added on the peer pass. The 4-byte word travels in `data`.
int HandleCheckHealthyStatus(DYO_MSG* msg, const Inputs& in);

}  // namespace dyo::healthy
