// `kivodyo buzzer off` (this node's buzzer and the partner's),
// `kivodyo fan-mode cool|quiet|low-power` (this node's fan mode and the
// partner's) and `kivodyo buzzer-setting VALUE` (the buzzer setting on this
// node, then on the passive partner): what is done on each node and what the
// operator is told.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tools/outcome.h"

namespace dyo::tools {

// What the verbs reach beyond the tool.
struct HwDeps {
  std::function<int(int mode)> set_local_fan;         // this board's fan mode (0 on success)
  std::function<int(const char* value)> set_setting;  // this node's buzzer setting (0 on success)
  std::function<int()> signal_daemon;                 // tell this board's daemon the setting changed
  std::function<int()> send_setting;                  // the setting to the partner (0: sent)
  RequestSender send;                                 // a request to this node's manager
};

// The node's: KIVOFanAdjustDualModeSet, KLIBCINFOSetKeyValue,
// DYOSendTormdSignal, KIVODYOSendBuzzerOffCfgToRemote, DYOSendReqToMgr.
HwDeps NodeHwDeps();

// What a verb did on each node. `local` and `partner` are the words shown:
// the verb's own word when done ("silenced", "set"), "failed", "not asked"
// (the partner could not be asked) or "unknown" (no answer to tell).
struct HwOutcome {
  bool ok = false;  // everything that could be asked was done
  std::string local, partner;
  std::string reason;  // why something was not done; empty when ok and all done
};

// The fan mode an operator names: "cool", "quiet" or "low-power".
std::optional<int> ParseFanModeName(std::string_view name);

// A buzzer setting the tool writes: 1 to 31 characters, none of them a
// control character or a quote.
bool IsBuzzerSetting(std::string_view value);

HwOutcome BuzzerOff(const HwDeps& deps);
HwOutcome SetFanMode(int mode, const HwDeps& deps);
HwOutcome SetBuzzerSetting(const std::string& value, const HwDeps& deps);

// "<command>: this node <local>; partner <partner>[ (<reason>)]", or the
// JSON object {"command", "accepted", "local", "partner", "reason"}.
std::string FormatHw(std::string_view command, const HwOutcome& outcome, bool json);

}  // namespace dyo::tools
