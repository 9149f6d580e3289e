// What an operator's request to the manager came to: accepted, or refused
// with the reason, classified from the request client's answer and shown as
// one line of text or one JSON object. Shared by the tool's verbs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/mgr_client.h"

namespace dyo::tools {

struct CommandOutcome {
  bool accepted = false;
  std::string reason;  // empty when accepted
};

// Sends a request to the manager (DYOSendReqToMgr in the tool).
using RequestSender = std::function<int(DYO_MGR_REQ*)>;

// The outcome of a sent request: `rc` is DYOSendReqToMgr's result and
// `reply`/`size` the reply's payload (a refusing handler puts its reason
// text there). A refusal that carries no reason gets `unexplained`.
CommandOutcome ClassifyReply(int rc, const void* reply, uint32_t size, std::string_view unexplained);

// Sends `req` through `send`, frees the reply's payload and classifies it.
CommandOutcome SendAndClassify(const RequestSender& send, DYO_MGR_REQ* req, std::string_view unexplained);

// "<command> accepted: <accepted_text>" or "<command> refused: <reason>",
// or the JSON object {"command":..., "accepted":bool, "reason":string|null}
// with the `extra` members (strings) after them.
using OutcomeFields = std::vector<std::pair<std::string, std::string>>;
std::string FormatOutcome(std::string_view command, std::string_view accepted_text,
                          const CommandOutcome& outcome, bool json, const OutcomeFields& extra = {});

}  // namespace dyo::tools
