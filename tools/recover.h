// `kivodyo recover-partner`: from the active node, rewrite the partner's
// boot flash from this node's system and give it this pair's array
// identities (the partner then restarts). Refused before anything is sent on
// a node that is not active, or when the partner is not fit to be recovered.
#pragma once

#include <functional>
#include <string>

#include "tools/outcome.h"

namespace dyo::tools {

// What the verb reaches beyond the tool: this node's role, the partner's
// enclosure list status (1: as expected), the configured partner serial
// ("" when none) and the request to the manager.
struct RecoverDeps {
  std::function<int()> local_role;
  std::function<int()> partner_enclosures;
  std::function<std::string()> partner_serial;
  RequestSender send;
};

RecoverDeps NodeRecoverDeps();

// Empty when the request may go, else why not.
std::string RecoverPartnerRefusal(const RecoverDeps& deps);

// Checks, then sends the recovery and waits (bounded) for its outcome.
CommandOutcome RecoverPartner(const RecoverDeps& deps);

std::string FormatRecoverPartner(const CommandOutcome& outcome, bool json);

}  // namespace dyo::tools
