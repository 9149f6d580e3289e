// `kivodyo sync-password` (on the active node: the administrator's password
// hash to the partner) and `kivodyo remote-exec TEXT` (the partner runs TEXT
// with its shell and its output comes back). Both wait for the partner's
// answer and tell the operator why the partner refused or failed.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "tools/outcome.h"

namespace dyo::tools {

// What the verbs reach beyond the tool: the core's refusal check of a
// password push (empty: it may go) and the request to the manager.
struct PeerSyncDeps {
  std::function<std::string()> passwd_refusal;
  RequestSender send;
};

// The node's: the core's check and DYOSendReqToMgr.
PeerSyncDeps NodePeerSyncDeps();

// Pushes the hash and waits for the partner to store it.
CommandOutcome RequestPasswordSync(const PeerSyncDeps& deps);

struct RemoteExecOutcome {
  CommandOutcome outcome;
  std::string output;  // the partner's standard output when accepted
};

// Has the partner run `text`; refused before anything is sent when the text
// is empty, holds a NUL or does not fit one request.
RemoteExecOutcome RequestRemoteExec(std::string_view text, const PeerSyncDeps& deps);

// For the operator: "sync-password accepted: ..." or "... refused: reason",
// or the JSON object of FormatOutcome.
std::string FormatPasswordSync(const CommandOutcome& outcome, bool json);
// Text: the partner's output as it is, or "remote-exec failed: reason".
// JSON: {"command":"remote-exec","accepted":bool,"reason":string|null,
// "output":string|null}.
std::string FormatRemoteExec(const RemoteExecOutcome& result, bool json);

}  // namespace dyo::tools
