// `kivodyo switchover`: asks this node's manager to hand the active role to
// the partner and tells the operator whether it was accepted and, when not,
// why (the healthy-status bits that forbid it, halt-blocking tasks, the
// role-move lock held by another command).
#pragma once

#include <cstdint>
#include <string>

#include "tools/outcome.h"

namespace dyo::tools {

// How long the tool waits for the manager's answer: the lock of another move
// (up to its ten tries), the pair's health evaluation and the halt check
// across the link each take seconds before the handler answers.
inline constexpr int64_t kSwitchoverWaitSeconds = 90;

using SwitchoverOutcome = CommandOutcome;

// The outcome of a sent request: `rc` is DYOSendReqToMgr's result and
// `reply`/`size` the reply's payload (a refusing handler puts its reason
// text there; a reply refused before any handler ran carries none).
SwitchoverOutcome ClassifySwitchoverReply(int rc, const void* reply, uint32_t size);

// Sends SwitchOver through `send` (DYOSendReqToMgr by default) and returns
// its outcome; the reply's payload is freed here.
SwitchoverOutcome RequestSwitchover(const RequestSender& send = DYOSendReqToMgr);

// The outcome for the operator: one line of text, or one JSON object
// {"command":"switchover","accepted":bool,"reason":string|null}.
std::string FormatSwitchover(const SwitchoverOutcome& outcome, bool json);

}  // namespace dyo::tools
