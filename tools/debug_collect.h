// `kivodyo debug-collect --partner FILE`: on the active node, asks the
// manager for the partner's debug archive (command 41) and puts it at FILE,
// a path on this node; an existing FILE is replaced only when forced.
#pragma once

#include <string>

#include "tools/outcome.h"

namespace dyo::tools {

// Sends the request through `send` with a private directory beside FILE as
// the destination, then moves the archive that arrived there to FILE and
// removes the directory. Refused, with the reason, when FILE exists (and
// `force` is not set), its directory is missing, the manager refuses, or no
// archive came back.
CommandOutcome CollectPartnerDebug(const std::string& file, bool force,
                                   const RequestSender& send = DYOSendReqToMgr);

// "debug-collect accepted: the partner's debug archive is at FILE", the
// refusal with its reason, or the JSON object of FormatOutcome.
std::string FormatDebugCollect(const CommandOutcome& outcome, const std::string& file, bool json);

}  // namespace dyo::tools
