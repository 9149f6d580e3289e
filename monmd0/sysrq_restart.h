// Immediate restart of the node through the kernel's system-request trigger.
#pragma once

namespace dyo::monmd0 {

// "/proc/sysrq-trigger"; "b" restarts at once, without syncing file systems.
inline constexpr char kSysrqTrigger[] = "/proc/sysrq-trigger";

// Writes "b" to the trigger (resolved through the root). The trigger is never
// created: a missing one is a failure, as on a kernel without it. False when
// it cannot be opened or written.
bool RequestImmediateRestart();

}  // namespace dyo::monmd0
