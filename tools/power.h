// `kivodyo shutdown` (the pair, from the active node), `kivodyo shutdown
// --partner` and `kivodyo reboot --partner`: the checks the manager's
// handler would refuse on, the halt-blocking tasks, then the request, and
// what the operator is told.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/halt_check.h"
#include "tools/outcome.h"

namespace dyo::tools {

enum class PowerVerb { kShutdownPair, kShutdownPartner, kRebootPartner };

// What a power verb reaches beyond the tool: the handler's own refusal
// check (empty: it would go ahead), the halt check (KIVODYOCheckHaltOpt's
// result), the request to the manager and the bounded watch of the
// partner's channels (0 once it was seen gone on both).
struct PowerDeps {
  std::function<std::string(PowerVerb)> refusal;
  std::function<int(int flags, DYO_HALT_CHECK* record)> halt_check;
  RequestSender send;
  std::function<int()> wait_remote_gone;
};

// The node's: the power handlers' checks, KIVODYOCheckHaltOpt,
// DYOSendReqToMgr and the core's DYOWaitRemoteGone.
PowerDeps NodePowerDeps();

// "halt blocking tasks: this node: a,b; partner: c" for the blocks of
// `flags` that have running tasks, empty when none blocks.
std::string HaltBlockers(const DYO_HALT_CHECK& record, int flags);

// Runs the verb: refused before anything is sent when the handler's check
// or the halt check refuses. The pair's shutdown is sent without waiting
// (the handler holds the role-move lock until the node is down). The
// partner's power-off and restart wait for the partner's refusal; a partner
// that obeys never answers, and then the partner seen gone on both channels
// within the watch is the success.
CommandOutcome RequestPower(PowerVerb verb, const PowerDeps& deps);

// The outcome for the operator, as FormatOutcome.
std::string FormatPower(PowerVerb verb, const CommandOutcome& outcome, bool json);

}  // namespace dyo::tools
